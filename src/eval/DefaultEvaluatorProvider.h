// Moved: the built-in provider lives with the expression engine.
#pragma once
#include "expr/DefaultEvaluatorProvider.h"
