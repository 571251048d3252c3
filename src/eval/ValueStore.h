// Moved: the value stores and their file have a folder of their own.
#pragma once
#include "cache/ValueStore.h"
