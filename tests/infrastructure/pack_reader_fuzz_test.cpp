// Damaged copies of a small real pack, read in full: every run must answer, whatever it answers.
// The mutations are drawn from a fixed seed, so a finding repeats; TARNBECK_FUZZ_SECONDS sets
// how long the loop runs (one second by default; CI gives the sanitizer build thirty).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "infrastructure/pack_reader.h"
#include "support/git_fixture.h"

namespace tarnbeck::infra {
namespace {

using domain::ObjectId;
using test::GitRepo;
using test::TempDir;

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Seed {
  std::string index;
  std::string pack;
  std::vector<ObjectId> ids;
  std::vector<std::size_t> offsets;  // places of the 32-bit offsets in the index
};

// The repository's single pack after a repack with deltas of the given kind.
Seed repacked(const GitRepo& repo, bool offset_deltas) {
  repo.git({"-c", std::string("pack.useDeltaBaseOffset=") + (offset_deltas ? "true" : "false"),
            "repack", "-a", "-d", "-f", "-q", "--window=50", "--depth=20"});
  Seed seed;
  for (const auto& entry : std::filesystem::directory_iterator(repo.path() / ".git/objects/pack")) {
    if (entry.path().extension() == ".idx") seed.index = slurp(entry.path());
    if (entry.path().extension() == ".pack") seed.pack = slurp(entry.path());
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(seed.index.data());
  const std::size_t count = std::size_t{bytes[8 + 1020]} << 24 | std::size_t{bytes[8 + 1021]} << 16 |
                            std::size_t{bytes[8 + 1022]} << 8 | bytes[8 + 1023];
  for (std::size_t i = 0; i < count; ++i) {
    ObjectId id;
    std::copy_n(bytes + 8 + 1024 + 20 * i, 20, id.begin());
    seed.ids.push_back(id);
    seed.offsets.push_back(8 + 1024 + 24 * count + 4 * i);
  }
  return seed;
}

void mutate(std::string& index, std::string& pack, const Seed& seed, std::mt19937& random) {
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  // Writes past a truncated end are dropped.
  const auto put32 = [](std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
      bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
  };
  const int rounds = 1 + static_cast<int>(pick(4));
  for (int round = 0; round < rounds; ++round) {
    switch (pick(8)) {
      case 0:  // bytes of the pack's objects, where entry headers and deltas are
        for (std::size_t k = pick(8) + 1; k > 0; --k)
          pack[12 + pick(pack.size() - 32)] = static_cast<char>(random());
        break;
      case 1:  // one object's entry header
        pack[12 + pick(pack.size() - 32)] = static_cast<char>(pick(2) ? 0xFF : 0x60 | pick(32));
        break;
      case 2:  // a fan-out entry
        put32(index, 8 + 4 * pick(256), pick(2) ? 0xFFFFFFFFu : static_cast<std::uint32_t>(random()));
        break;
      case 3:  // an offset, small, large or past the end
        put32(index, seed.offsets[pick(seed.offsets.size())],
              pick(2) ? static_cast<std::uint32_t>(pick(pack.size() + 64))
                      : static_cast<std::uint32_t>(random()));
        break;
      case 4:  // truncation of either file
        if (pick(2)) {
          pack.resize(pick(pack.size()));
        } else {
          index.resize(pick(index.size()));
        }
        break;
      case 5: {  // a block of the pack copied over another place
        if (pack.size() < 64) break;
        const std::size_t length = 1 + pick(32);
        const std::size_t from = 12 + pick(pack.size() - 32 - length);
        const std::size_t to = 12 + pick(pack.size() - 32 - length);
        std::copy_n(pack.begin() + static_cast<std::ptrdiff_t>(from), length,
                    pack.begin() + static_cast<std::ptrdiff_t>(to));
        break;
      }
      case 6:  // anywhere in the index
        index[pick(index.size())] = static_cast<char>(random());
        break;
      default:  // the object count of the pack header
        put32(pack, 8, static_cast<std::uint32_t>(pick(2 * seed.ids.size())));
        break;
    }
    if (pack.size() < 64 || index.size() < 16) break;
  }
}

TEST(PackReaderFuzz, DamagedCopiesOfARealPackAreReadWithoutCrashing) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "seed");
  std::string body;
  for (int i = 0; i < 40; ++i) body += "A shared explanation line. ";
  for (int i = 0; i < 24; ++i) {
    repo.write("a.txt", std::to_string(i));
    repo.git({"add", "a.txt"});
    repo.commit("Item " + std::to_string(i) + "\n\n" + body);
    if (i % 8 == 0) repo.git({"tag", "-a", "-m", "release", "v" + std::to_string(i)});
  }
  const std::vector<Seed> seeds = {repacked(repo, true), repacked(repo, false)};

  const char* configured = std::getenv("TARNBECK_FUZZ_SECONDS");
  const auto budget = std::chrono::duration<double>(configured ? std::atof(configured) : 1.0);
  const auto start = std::chrono::steady_clock::now();
  const std::filesystem::path folder = dir / "damaged";
  std::filesystem::create_directories(folder);
  std::size_t runs = 0, opened = 0, read = 0;
  for (std::uint32_t run = 0; std::chrono::steady_clock::now() - start < budget; ++run) {
    std::mt19937 random(run);
    const Seed& seed = seeds[run % seeds.size()];
    std::string index = seed.index, pack = seed.pack;
    mutate(index, pack, seed, random);
    std::ofstream(folder / "pack-x.idx", std::ios::binary | std::ios::trunc) << index;
    std::ofstream(folder / "pack-x.pack", std::ios::binary | std::ios::trunc) << pack;
    ++runs;
    const auto packs = PackSet::open(folder);
    if (!packs) continue;
    ++opened;
    PackScratch scratch;
    ByteBuffer out;
    for (const ObjectId& id : seed.ids) {
      if (const auto object = packs->read(id, scratch, out); object && *object) ++read;
      (void)packs->read_type(id, scratch);
    }
    std::vector<const ObjectId*> ids;
    for (const ObjectId& id : seed.ids) ids.push_back(&id);
    std::vector<PackLocation> found(ids.size());
    packs->locate(ids, found, scratch);
    for (std::size_t i = 0; i < ids.size(); ++i) (void)packs->read(*ids[i], scratch, out, found[i]);
  }
  // The loop really reads: most damaged copies still open, and most objects in them still read.
  EXPECT_GT(runs, 0u);
  EXPECT_GT(opened, runs / 4);
  EXPECT_GT(read, 0u);
  std::printf("%zu damaged packs, %zu opened, %zu objects read\n", runs, opened, read);
}

}  // namespace
}  // namespace tarnbeck::infra
