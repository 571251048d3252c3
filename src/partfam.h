// partfam: families of parametric parts. The one header a host includes.
#pragma once

#include "util/DataTypes.h"
#include "util/RangeParser.h"
#include "util/StringMapTo.h"
#include "util/StringUtil.h"
