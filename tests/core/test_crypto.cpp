/*
 * Checks only that core/crypto.h compiles, since its single test calls nothing.
 */
#include <gtest/gtest.h>

#include "core/crypto.h"

TEST(CryptoSmoke, Placeholder) { SUCCEED(); }
