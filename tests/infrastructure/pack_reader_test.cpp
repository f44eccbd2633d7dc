/*
 * Packs are written into a temporary folder, by hand through PackBuilder or by git itself, then
 * opened with PackSet::open and read back against known text. `read_text` is the usual path: it
 * reads an object by id, then again from the place `locate` gives, and expects the same answer
 * both times. Damage falls into two groups: packs refused when opened, and packs that open but
 * fail once an object is read. The hand-made packs use numbered ids, so a delta's base or an
 * absent object can be named directly.
 */
#include "infrastructure/pack_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/git_fixture.h"
#include "support/pack_builder.h"

namespace tarnbeck::infra {
namespace {

using domain::ObjectId;
using test::copy_op;
using test::delta;
using test::GitRepo;
using test::insert_op;
using test::numbered_id;
using test::PackBuilder;
using test::TempDir;

// 102 bytes, of which the last six are the message line. The first test cuts that tail off to
// build the next version, so the message must stay at the end and keep its length.
const std::string kCommit =
    "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
    "author A <a@x> 1 +0000\ncommitter C <c@x> 1 +0000\n\nfirst\n";

// Folds the three outcomes of a read into one string, so that two reads compare with a single
// check. `out` is looked at only when an object was found; after an error or an absent id its
// contents mean nothing here.
std::string answer_text(const std::expected<std::optional<PackSet::Object>, std::string>& object,
                        const ByteBuffer& out) {
  if (!object) return "error: " + object.error();
  if (!*object) return "absent";
  return std::string(out.view());
}

// What a read answers; a read from where `locate` found the object must answer the same.
std::string read_text(const PackSet& packs, const ObjectId& id) {
  PackScratch scratch;
  ByteBuffer out;
  const std::string text = answer_text(packs.read(id, scratch, out), out);
  const ObjectId* ids[] = {&id};
  PackLocation found[1];
  // A second scratch, so that nothing the first read left behind can help the located one.
  // `locate` and the read that follows share it.
  PackScratch other;
  packs.locate(ids, found, other);
  EXPECT_EQ(answer_text(packs.read(id, other, out, found[0]), out), text);
  return text;
}

// The highest resident size of the process so far, in KiB on Linux. It cannot go down, so it is
// useful only as a difference between two calls.
long peak_kib() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(PackReader, ReadsWholeObjectsAndBothDeltaKinds) {
  TempDir dir;
  PackBuilder pack;
  const auto base = pack.whole(1, kCommit);
  // Dropping six bytes removes the old message line: 102 - 6 = 96 bytes are kept and seven are
  // added, giving 103.
  const std::string second = kCommit.substr(0, kCommit.size() - 6) + "second\n";
  // The delta states the sizes of its base and its result, here 102 and 103, then copies bytes 0
  // to 95 of the base and inserts the new line.
  const auto by_offset =
      pack.offset_delta(base, delta(kCommit.size(), second.size(),
                                    copy_op(0, static_cast<std::uint32_t>(kCommit.size() - 6)) +
                                        insert_op("second\n")));
  const std::string third = second + "more\n";
  // This base is named by id, so the reader has to find it through the index. Object 3 therefore
  // rests on 2, which rests on 1, and one read crosses both kinds of delta.
  const auto by_id = pack.ref_delta(
      numbered_id(2), delta(second.size(), third.size(),
                            copy_op(0, static_cast<std::uint32_t>(second.size())) +
                                insert_op("more\n")));
  // In the pack format type 1 is a commit and type 2 a tree.
  const auto tree = pack.whole(2, "");
  pack.list(numbered_id(1), base);
  pack.list(numbered_id(2), by_offset);
  pack.list(numbered_id(3), by_id);
  pack.list(numbered_id(4), tree);
  pack.write(dir.path(), "pack-a");

  const auto packs = PackSet::open(dir.path());
  ASSERT_TRUE(packs.has_value()) << packs.error();
  EXPECT_EQ(read_text(*packs, numbered_id(1)), kCommit);
  EXPECT_EQ(read_text(*packs, numbered_id(2)), second);
  EXPECT_EQ(read_text(*packs, numbered_id(3)), third);
  EXPECT_EQ(read_text(*packs, numbered_id(9)), "absent");

  PackScratch scratch;
  ByteBuffer out;
  // A tree is found and its type reported, yet `has_data` is false: a present object does not by
  // itself mean that `out` was filled.
  const auto object = packs->read(numbered_id(4), scratch, out);
  ASSERT_TRUE(object && *object);
  EXPECT_EQ((*object)->type, ObjectType::tree);
  EXPECT_FALSE((*object)->has_data);
  // A delta's entry has no object type of its own, so the answer comes from the end of the chain,
  // 3 to 2 to 1, which is a commit.
  EXPECT_EQ(packs->read_type(numbered_id(3), scratch).value(), ObjectType::commit);
  // An absent id is a success holding nothing, distinct from an error.
  EXPECT_EQ(packs->read_type(numbered_id(9), scratch).value(), std::nullopt);
  // No folder at all is no pack at all.
  EXPECT_EQ(PackSet::open(dir / "missing").value().size(), 0u);
}

// Many lookups advance together; each must land where a lone lookup does.
TEST(PackReader, LocatesManyObjectsAtOnce) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  // Each round makes a new blob, a new tree and a new commit, so 150 rounds give at least 450
  // objects, above the 400 demanded below.
  for (int i = 0; i < 150; ++i) {
    repo.write("f" + std::to_string(i % 7) + ".txt", std::to_string(i));
    repo.git({"add", "."});
    repo.commit("Item " + std::to_string(i));
  }
  // Commits leave loose objects; the repack moves them into a pack, where PackSet can find them.
  repo.git({"repack", "-a", "-d", "-q"});
  std::vector<ObjectId> ids;
  std::istringstream listed(repo.git({"rev-list", "--all", "--objects"}));
  for (std::string line; std::getline(listed, line);) {
    ObjectId id;
    // A line starts with 40 hex digits, and a path may follow for trees and blobs. Two digits make
    // one byte, so only the first 40 characters are read.
    for (std::size_t i = 0; i < 20; ++i)
      id[i] = static_cast<std::uint8_t>(std::stoi(line.substr(2 * i, 2), nullptr, 16));
    ids.push_back(id);
  }
  ASSERT_GT(ids.size(), 400u);
  // Absent ids between and around the present ones, in the same batch.
  for (std::uint8_t first : {0x00, 0x7F, 0xFF}) {
    // Twenty equal bytes: 00 sorts before the real ids, 7F among them and FF after them, which
    // tries both ends of the search as well as its middle.
    ObjectId absent{};
    absent.fill(first);
    ids.push_back(absent);
  }
  const auto packs = PackSet::open(repo.path() / ".git" / "objects" / "pack");
  ASSERT_TRUE(packs.has_value()) << packs.error();
  std::vector<const ObjectId*> pointers;
  // The pointers refer into `ids`, so nothing may be added to it from here on; growth could move
  // the elements.
  for (const ObjectId& id : ids) pointers.push_back(&id);
  std::vector<PackLocation> found(ids.size());
  PackScratch scratch;
  packs->locate(pointers, found, scratch);
  ByteBuffer out, alone;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto plain = packs->read(ids[i], scratch, alone);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    // `locate` must report no pack for exactly those ids that a plain read finds absent.
    EXPECT_EQ(found[i].pack == PackLocation::kNone, !plain->has_value()) << i;
    if (!*plain) continue;
    const auto located = packs->read(ids[i], scratch, out, found[i]);
    ASSERT_TRUE(located && *located);
    EXPECT_EQ((*located)->type, (*plain)->type);
    EXPECT_EQ(out.view(), alone.view());
  }
}

// Each case writes one damaged pack into a folder of its own. It must either be refused by `open`
// or open and then give an error for id 1, so a new case has to list its damaged object under that
// id.
TEST(PackReader, DamagedPacksAreFailuresNeverCrashes) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    bool refused_when_opened;  // else reading id 1 fails
  };
  const auto one_commit = [](PackBuilder& pack) { pack.list(numbered_id(1), pack.whole(1, kCommit)); };
  // Overwrites four bytes in place with the highest byte first, the order git's index uses; the
  // string must already reach at + 4.
  const auto set_be32 = [](std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
  };
  const std::vector<Case> cases = {
      {"truncated pack",
       [&](const auto& dir) {
         PackBuilder pack;
         one_commit(pack);
         pack.write(dir, "pack-a");
         std::filesystem::resize_file(dir / "pack-a.pack",
                                      std::filesystem::file_size(dir / "pack-a.pack") - 7);
       },
       true},
      {"fan-out going down",
       [&](const auto& dir) {
         PackBuilder pack;
         one_commit(pack);
         // The fan-out follows an 8-byte header, so entry 200 is at 8 + 800 = 808. Entries are
         // running totals; a zero after a nonzero one breaks their order.
         pack.write(dir, "pack-a", [&](std::string& index) { set_be32(index, 8 + 4 * 200, 0); });
       },
       true},
      {"fan-out ending in 0xFFFFFFFF",
       [&](const auto& dir) {
         PackBuilder pack;
         one_commit(pack);
         // The last fan-out entry is the total number of objects, so this index claims 4294967295
         // of them while holding one.
         pack.write(dir, "pack-a",
                    [&](std::string& index) { set_be32(index, 8 + 4 * 255, 0xFFFFFFFFu); });
       },
       true},
      {"index that is a FIFO",
       [&](const auto& dir) {
         PackBuilder pack;
         one_commit(pack);
         pack.write(dir, "pack-a");
         // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did
         // not look at the kind of file would hang here instead of failing.
         std::filesystem::remove(dir / "pack-a.idx");
         ASSERT_EQ(mkfifo((dir / "pack-a.idx").c_str(), 0600), 0);
       },
       true},
      {"offset past the end",
       [&](const auto& dir) {
         PackBuilder pack;
         // No object is written at all; the index alone points a gigabyte into a tiny pack.
         pack.list(numbered_id(1), 1u << 30);
         pack.write(dir, "pack-a");
       },
       false},
      {"offset delta whose base is before the start",
       [&](const auto& dir) {
         PackBuilder pack;
         // The pack's own header takes bytes 0 to 11, so a base at 4 lies inside it. The filler
         // moves the delta further on, which makes the distance back to that base larger than the
         // distance to the first object.
         pack.raw(std::string(8, '\0'));
         pack.list(numbered_id(1), pack.offset_delta(4, delta(1, 1, insert_op("x"))));
         pack.write(dir, "pack-a");
       },
       false},
      {"offset delta on itself",
       [&](const auto& dir) {
         PackBuilder pack;
         // The next entry starts at the current end, so base and delta share an offset and the
         // distance between them is zero.
         const auto at = pack.end();
         pack.list(numbered_id(1), pack.offset_delta(at, delta(1, 1, insert_op("x"))));
         pack.write(dir, "pack-a");
       },
       false},
      {"reference deltas in a loop",
       [&](const auto& dir) {
         PackBuilder pack;
         // Both bases exist and both ids resolve, so no single lookup fails; following 1 to 2 to 1
         // would go on for ever without a check.
         pack.list(numbered_id(1), pack.ref_delta(numbered_id(2), delta(1, 1, insert_op("x"))));
         pack.list(numbered_id(2), pack.ref_delta(numbered_id(1), delta(1, 1, insert_op("y"))));
         pack.write(dir, "pack-a");
       },
       false},
      {"reference delta on a base no pack has",
       [&](const auto& dir) {
         PackBuilder pack;
         pack.list(numbered_id(1), pack.ref_delta(numbered_id(7), delta(1, 1, insert_op("x"))));
         pack.write(dir, "pack-a");
       },
       false},
      {"commit announcing a gigabyte",
       [&](const auto& dir) {
         PackBuilder pack;
         // The third argument is the size announced in the entry header, 2^30, while the stream
         // behind it holds 102 bytes.
         pack.list(numbered_id(1), pack.whole(1, kCommit, std::uint64_t{1} << 30));
         pack.write(dir, "pack-a");
       },
       false},
      {"every id on one delta that grows to a gigabyte",
       [&](const auto& dir) {
         PackBuilder pack;
         const auto base = pack.whole(1, std::string(0x10000, 'a'));
         std::string copies;
         // 64 copies of 65536 bytes make 4 MiB, far short of the gigabyte the delta announces as
         // its result.
         for (int i = 0; i < 64; ++i) copies += copy_op(0, 0x10000);
         const auto huge = pack.offset_delta(base, delta(0x10000, std::uint64_t{1} << 30, copies));
         for (std::uint32_t n = 1; n <= 64; ++n) pack.list(numbered_id(n), huge);
         pack.write(dir, "pack-a");
       },
       false},
      {"delta instructions past the base",
       [&](const auto& dir) {
         PackBuilder pack;
         const auto base = pack.whole(1, "abc");
         // The announced sizes, 3 and 8, agree with the base and the copy. What is wrong is the
         // copy's range: 8 bytes from offset 1 end at 9, beyond the 3-byte base.
         pack.list(numbered_id(1), pack.offset_delta(base, delta(3, 8, copy_op(1, 8))));
         pack.list(numbered_id(2), base);
         pack.write(dir, "pack-a");
       },
       false},
      {"stream that inflates to more than announced",
       [&](const auto& dir) {
         PackBuilder pack;
         // Announces 10 bytes for a stream that inflates to 102.
         pack.list(numbered_id(1), pack.whole(1, kCommit, 10));
         pack.write(dir, "pack-a");
       },
       false},
  };
  // Taken before the loop because earlier tests in this process may already have raised the peak.
  // The limit below, 256 * 1024 KiB, is a quarter of one announced gigabyte.
  const long peak_before = peak_kib();
  for (const Case& c : cases) {
    TempDir dir;
    c.make(dir.path());
    const auto packs = PackSet::open(dir.path());
    if (c.refused_when_opened) {
      ASSERT_FALSE(packs.has_value()) << c.name;
      EXPECT_NE(packs.error().find("is corrupted"), std::string::npos) << c.name;
      continue;
    }
    ASSERT_TRUE(packs.has_value()) << c.name << ": " << packs.error();
    EXPECT_TRUE(read_text(*packs, numbered_id(1)).starts_with("error: packfile")) << c.name;
    // The type alone comes from headers; a loop or a bad offset still fails there.
    PackScratch scratch;
    // Cases are chosen by the start of their name, so renaming one can add or drop this check. The
    // others are left open: a commit with a false size, for instance, still has a readable type in
    // its header.
    const auto type = packs->read_type(numbered_id(1), scratch);
    const std::string_view name = c.name;
    if (name.starts_with("reference") || name.starts_with("offset")) {
      EXPECT_FALSE(type.has_value()) << c.name;
    }
  }
  // None of the announced gigabytes was ever allocated and touched.
  EXPECT_LT(peak_kib() - peak_before, 256 * 1024);
}

// The index's size must be exactly that of its tables: one large offset per entry that refers
// to one, no more and no fewer.
TEST(PackReader, LargeOffsetsAreReadAndTheIndexSizeMatchesThem) {
  const auto with_large_offsets = [](std::size_t table_entries) {
    return [table_entries](std::string& index) {
      // 8 bytes of header, 1024 of fan-out, then 20 for the single id and 4 for its checksum put
      // the offset at 1056. With more entries this sum would be wrong.
      const std::size_t offset_at = 8 + 1024 + 24;  // one entry
      const std::string small = index.substr(offset_at, 4);
      // A set top bit says that the other 31 bits are a position in the table of 64-bit offsets,
      // here position 0. The explicit length keeps the zero bytes, which would otherwise end the
      // literal.
      index.replace(offset_at, 4, std::string("\x80\0\0\0", 4));
      std::string table;
      // Four zero bytes before the old 32-bit offset give the same offset as a 64-bit number, so
      // the object is still where it was.
      for (std::size_t i = 0; i < table_entries; ++i) table += std::string(4, '\0') + small;
      // The table belongs just before the two 20-byte checksums that end the index.
      index.insert(index.size() - 40, table);
    };
  };
  // One entry refers to the table, so one row fits; with none the reference has no target, and
  // with two a row is left over.
  for (const std::size_t entries : {1u, 0u, 2u}) {
    TempDir dir;
    PackBuilder pack;
    pack.list(numbered_id(1), pack.whole(1, kCommit));
    pack.write(dir.path(), "pack-a", with_large_offsets(entries));
    const auto packs = PackSet::open(dir.path());
    if (entries == 1) {
      ASSERT_TRUE(packs.has_value()) << packs.error();
      EXPECT_EQ(read_text(*packs, numbered_id(1)), kCommit);
    } else {
      ASSERT_FALSE(packs.has_value()) << entries;
      EXPECT_NE(packs.error().find("is corrupted"), std::string::npos) << packs.error();
    }
  }
}

TEST(PackReader, AnIntactCopyInAnotherPackIsUsed) {
  TempDir dir;
  PackBuilder damaged;
  // As an entry header 0x1F means a commit of 15 bytes, so the damage shows only when the stream
  // after it is inflated.
  damaged.list(numbered_id(1), damaged.raw("\x1F garbage that is no zlib stream"));
  damaged.write(dir.path(), "pack-new");
  PackBuilder intact;
  intact.list(numbered_id(1), intact.whole(1, kCommit));
  intact.write(dir.path(), "pack-old");
  // The damaged pack is the newest, so it is tried first.
  const auto now = std::filesystem::file_time_type::clock::now();
  // The times are set by hand because two files written in quick succession may carry the same
  // one, which would leave the order open.
  std::filesystem::last_write_time(dir / "pack-old.idx", now - std::chrono::hours(1));
  std::filesystem::last_write_time(dir / "pack-new.idx", now);

  const auto packs = PackSet::open(dir.path());
  ASSERT_TRUE(packs.has_value()) << packs.error();
  EXPECT_EQ(read_text(*packs, numbered_id(1)), kCommit);
}

TEST(PackReader, LongDeltaChainsReadInEitherOrder) {
  // Each commit is a delta on the one before, as a pathological repack may leave them.
  TempDir dir;
  PackBuilder pack;
  constexpr std::uint32_t kLength = 10'000;
  std::vector<std::string> texts{kCommit};
  std::uint64_t previous = pack.whole(1, kCommit);
  pack.list(numbered_id(0), previous);
  for (std::uint32_t n = 1; n < kLength; ++n) {
    // This reference ends its use before the push_back below, which may move the strings.
    const std::string& before = texts.back();
    // The newline is replaced by one digit and a newline, so each text is one byte longer than the
    // last: "first", "first1", "first12". Text 9999 has 102 + 9999 = 10101 bytes.
    std::string text = before.substr(0, before.size() - 1) + std::to_string(n % 10) + "\n";
    previous = pack.offset_delta(
        previous, delta(before.size(), text.size(),
                        copy_op(0, static_cast<std::uint32_t>(before.size() - 1)) +
                            insert_op(text.substr(text.size() - 2))));
    pack.list(numbered_id(n), previous);
    texts.push_back(std::move(text));
  }
  pack.write(dir.path(), "pack-a");
  const auto packs = PackSet::open(dir.path());
  ASSERT_TRUE(packs.has_value()) << packs.error();

  PackScratch scratch;
  ByteBuffer out;
  // One scratch serves the whole run. Rebuilding every text from the base would take about 50
  // million delta steps, the sum of 0 to 9999.
  for (std::uint32_t k = 0; k < kLength; ++k) {
    const std::uint32_t n = kLength - 1 - k;  // newest first, as the walk reads them
    const auto object = packs->read(numbered_id(n), scratch, out);
    ASSERT_TRUE(object && *object) << n;
    ASSERT_EQ(out.view(), texts[n]) << n;
  }
  // `read_text` starts with an empty scratch each time, so for 9999 the full chain is followed
  // with nothing kept from the loop above.
  for (const std::uint32_t n : {0u, 5000u, 9999u}) EXPECT_EQ(read_text(*packs, numbered_id(n)), texts[n]);
}

}  // namespace
}  // namespace tarnbeck::infra
