#include <gtest/gtest.h>

#include "support/harness.h"
