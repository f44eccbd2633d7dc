/*
 * Checks that the content type follows the file extension and that unknown paths find no asset.
 */
#include "platform/assets.h"

#include <gtest/gtest.h>

namespace tarnbeck::platform {
namespace {

TEST(EmbeddedAssets, TypesFollowTheExtension) {
  EXPECT_EQ(mime_type_for("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_type_for("assets/index-1a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type_for("assets/inter.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("favicon.png"), "image/png");
  // Without an extension the type falls back to the generic binary one.
  EXPECT_EQ(mime_type_for("README"), "application/octet-stream");
}

TEST(EmbeddedAssets, UnknownPathsAreNotServed) {
  EXPECT_FALSE(find_asset("../etc/passwd"));
  EXPECT_FALSE(find_asset(""));
}

}  // namespace
}  // namespace tarnbeck::platform
