// Moved: the provider interface lives with the expression engine.
#pragma once
#include "expr/EvaluatorProvider.h"
