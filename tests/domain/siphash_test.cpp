/*
 * Checks the hash against fixed results and checks that splitting the input over several writes
 * does not change it.
 */
#include "domain/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnbeck::domain {
namespace {

using namespace std::string_literals;

TEST(SipHash13, MatchesKnownValues) {
  EXPECT_EQ(siphash13("abc\xff"), 0xef09e0f4895a251dULL);
  EXPECT_EQ(siphash13("\xff"), 0x30406ea523c53defULL);
  // An empty graph: no references, no HEAD, current branch "main".
  SipHasher13 graph;
  // Integers go in as eight bytes each; the text has no length in front and is closed by the 0xff
  // byte instead.
  graph.write_u64(0);
  graph.write_u64(0);
  graph.write_u64(1);
  graph.write("main");
  graph.write_u8(0xff);
  EXPECT_EQ(graph.finish(), 6555321491750269832ULL);
}

TEST(SipHash13, PiecewiseWritesEqualOneWrite) {
  std::string text;
  for (int i = 0; i < 100; ++i) text.push_back(static_cast<char>(i * 7));
  const std::uint64_t whole = siphash13(text);
  // The cuts fall before, on and after the eight-byte block edge, so partial blocks must carry
  // over between writes. With cut1 at 7, cut2 takes 7, 8, 15 and 20.
  for (std::size_t cut1 : {0u, 1u, 7u, 8u, 9u, 31u}) {
    for (std::size_t cut2 : {cut1, cut1 + 1, cut1 + 8, cut1 + 13}) {
      SipHasher13 hasher;
      hasher.write(std::string_view(text).substr(0, cut1));
      hasher.write(std::string_view(text).substr(cut1, cut2 - cut1));
      hasher.write(std::string_view(text).substr(cut2));
      EXPECT_EQ(hasher.finish(), whole) << cut1 << " " << cut2;
    }
  }
  // Lengths around the block size all differ: the length byte takes part.
  EXPECT_NE(siphash13(std::string(7, '\0')), siphash13(std::string(8, '\0')));
  EXPECT_NE(siphash13(std::string(8, '\0')), siphash13(std::string(9, '\0')));
}

}  // namespace
}  // namespace tarnbeck::domain
