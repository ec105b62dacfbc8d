#include <gtest/gtest.h>

#include "platform/path_rules.h"
