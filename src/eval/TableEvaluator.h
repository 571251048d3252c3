// Moved: the table evaluator is part of the family model.
#pragma once
#include "table/TableEvaluator.h"
