// labels: unit
#include <gtest/gtest.h>
#include "image.h"
TEST(Image, Placeholder) { Image image = {}; EXPECT_TRUE(AllocImage(&image, 2, 2, IMAGE_GRAY)); FreeImage(&image); }
