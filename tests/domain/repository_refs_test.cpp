/*
 * Hand-written listing text, with NUL between the fields, goes through the parsers for branches,
 * tags and stashes, and the records that come back are compared with expected ones. Malformed
 * lines are mixed in with good ones, so these tests show what is kept as well as what is dropped
 * without an error. Grouping by remote and the JSON form start from records built in place, where
 * only the ids pass through a parser, by way of id_of. Order matters in the comparisons, because
 * vectors and the dumped text are matched element by element.
 */
#include "domain/repository_refs.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnbeck::domain {
namespace {

using namespace std::string_literals;

// Ids of 40 hex digits, the length the branch listing accepts. kB is in upper case: it parses like
// the others and comes out in lower case in the DTO test.
const std::string kA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
const std::string kC = "cccccccccccccccccccccccccccccccccccccccc";

// The result is dereferenced unchecked, so hex must be a readable id; broken ids go into the
// listing text as plain strings instead.
ObjectId id_of(const std::string& hex) { return *parse_commit_id(hex); }

// One for-each-ref line of the branch listing.
std::string branch_line(std::string_view name, std::string_view object, std::string_view symref = "",
                        std::string_view upstream = "", std::string_view track = "",
                        std::string_view head = " ") {
  // Five fields each end in NUL and the head mark follows without one, so a plain branch reads
  // name NUL id NUL NUL NUL NUL, a space and a line break.
  std::string line;
  for (std::string_view field : {name, object, symref, upstream, track}) {
    line.append(field);
    line.push_back('\0');
  }
  line.append(head);
  return line + "\n";
}

TEST(TrackCounts, ReadAheadAndBehindPiecesAndLeaveTheRestAtZero) {
  struct Case {
    std::string text;
    TrackCounts counts;
  };
  // Pieces are divided by exactly a comma and one space, and each is judged alone. In "ahead 3x,
  // behind 2" only the first piece fails, giving {0, 2}, while "ahead 3,behind 2" is a single
  // piece whose number is unreadable, giving {0, 0}. One plus sign before the digits is accepted.
  const Case cases[] = {
      {"ahead 3, behind 2", {3, 2}},
      {"behind 5", {0, 5}},
      {"ahead 7", {7, 0}},
      {"gone", {0, 0}},
      {"", {0, 0}},
      {"ahead +4", {4, 0}},
      {"ahead 4294967295", {4294967295u, 0}},
      {"ahead 4294967296, behind 1", {0, 1}},  // too large for 32 bits
      {"ahead -1", {0, 0}},
      {"ahead 3x, behind 2", {0, 2}},
      {"ahead +", {0, 0}},
      {"ahead +-3", {0, 0}},
      {"ahead  3", {0, 0}},
      {"ahead 3,behind 2", {0, 0}},
      {"behind 2, ahead 3", {3, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_track_counts(c.text), c.counts) << c.text;
}

TEST(BranchListing, SplitsLocalAndRemoteBranchesAndSkipsWhatItCannotRead) {
  // Of these fifteen lines seven become local branches, one a remote branch and seven are dropped:
  // ids of 39 and 64 digits, the name under 11 bytes, the remote symref, the notes ref, the empty
  // line and the garbage.
  const std::string output =
      branch_line("refs/heads/feature/login", kA, "", "origin/feature/login", "ahead 1, behind 2") +
      branch_line("refs/heads/main", kB, "", "", "", "*") +
      branch_line("refs/heads/alias", kA, "refs/heads/main") +  // local symrefs are listed
      branch_line("refs/heads/short", kA.substr(1)) +
      branch_line("refs/heads/sha256", kA + kA.substr(0, 24)) +
      branch_line("refs/heads/", kA) +                            // 11 bytes: kept, empty name
      branch_line("refs/head", kA) +                              // under 11 bytes
      branch_line("refs/remotes/origin/HEAD", kA, "refs/remotes/origin/main") +
      branch_line("refs/remotes/origin/main", kC) +
      branch_line("refs/notes/commits", kC) +
      "refs/heads/truncated\0"s + kA + "\r\n" +                 // missing fields read as empty
      branch_line("refs/heads/marked", kA, "", "", "", "**") +
      branch_line("refs/heads/\xff-\xc3", kC) +
      "\n" + "garbage without fields";

  const BranchListing listing = parse_branch_listing(output);
  ASSERT_EQ(listing.local.size(), 7u);
  EXPECT_EQ(listing.local[0], (LocalBranchRef{"feature/login", id_of(kA), "origin/feature/login",
                                              1, 2, false}));
  EXPECT_EQ(listing.local[1], (LocalBranchRef{"main", id_of(kB), std::nullopt, 0, 0, true}));
  EXPECT_EQ(listing.local[2].name, "alias");
  EXPECT_EQ(listing.local[3].name, "");
  // The line ends in CR LF right after the id. The CR has to go before the id is read, or it would
  // count as a 41st character and the branch would be lost.
  EXPECT_EQ(listing.local[4], (LocalBranchRef{"truncated", id_of(kA), std::nullopt, 0, 0, false}));
  EXPECT_FALSE(listing.local[5].current);  // only exactly "*" marks HEAD
  EXPECT_EQ(listing.local[6].name, "\xff-\xc3");
  EXPECT_EQ(listing.remote, (std::vector<RemoteBranchRef>{{"origin/main", id_of(kC)}}));

  EXPECT_TRUE(parse_branch_listing("").local.empty());
}

TEST(RemoteGroups, LongestListedRemoteWinsAndUnclaimedBranchesGroupByFirstComponent) {
  // "origin/mirror/main" fits both "origin" and "origin/mirror", and the longer name takes it. A
  // remote claims a branch only when a slash follows its name, so "origin/mirrored" and
  // "origin/mirror" fall to "origin", and "forked/y" does not go to "fork".
  const std::vector<std::string> remotes = {"origin", "origin/mirror", "fork", "never-fetched"};
  std::vector<RemoteBranchRef> branches;
  for (const char* name : {"fork/x", "old/topic", "origin/main", "origin/mirror/main", "origin/mirrored",
                           "lonely", "old/b/c", "origin/mirror", "forked/y"}) {
    branches.push_back({name, id_of(kA)});
  }
  const auto groups = group_remote_branches(remotes, branches);

  const auto names_in = [](const RemoteGroup& group) {
    std::vector<std::string> names;
    for (const auto& branch : group.branches) names.push_back(branch.name);
    return names;
  };
  // Listed remotes come first in their given order, even with no branches, then the unclaimed
  // groups in the order first met: old, lonely, forked. The size must be asserted before the loop,
  // which indexes expected by the number of groups returned.
  ASSERT_EQ(groups.size(), 7u);
  const std::pair<std::string, std::vector<std::string>> expected[] = {
      {"origin", {"origin/main", "origin/mirrored", "origin/mirror"}},
      {"origin/mirror", {"origin/mirror/main"}},
      {"fork", {"fork/x"}},
      {"never-fetched", {}},
      {"old", {"old/topic", "old/b/c"}},
      {"lonely", {"lonely"}},
      {"forked", {"forked/y"}},
  };
  for (std::size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i].remote, expected[i].first);
    EXPECT_EQ(names_in(groups[i]), expected[i].second) << expected[i].first;
  }

  // A name without "/" joins a listed remote of that name rather than doubling it.
  const auto joined = group_remote_branches(std::vector<std::string>{"origin"},
                                            {{"origin", id_of(kA)}});
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].branches.size(), 1u);
}

TEST(RemoteNames, AreTheLinesUnchanged) {
  // The line ending is removed, be it LF or CR LF, but the space inside "up stream" stays, and the
  // last line needs no ending.
  EXPECT_EQ(parse_remote_names("origin\nup stream\r\nlast"),
            (std::vector<std::string>{"origin", "up stream", "last"}));
  EXPECT_TRUE(parse_remote_names("").empty());
}

TEST(TagListing, TakesThePeeledCommitOfAnnotatedTags) {
  // The s suffix keeps NUL bytes inside a literal; without it the text would be cut at the first
  // NUL.
  const std::string output = "v2\0"s + kA + "\0"s + kC + "\n" +  // annotated
                             "v1\0"s + kB + "\0\n"s +          // lightweight
                             "old\0"s + kB + "\n" +             // no peeled field at all
                             "no-nul-here\n" + "bad\0"s + kA.substr(2) + "\0\n"s + "badpeel\0"s + kA +
                             "\0"s + "xyz" + "\n" + "a/b\0"s + kC + "\0";
  // "badpeel" has a readable id of its own, yet its unreadable peeled field drops the tag instead
  // of falling back to that id. An empty or absent peeled field does fall back, as for v1 and old.
  const auto tags = parse_tag_listing(output);
  EXPECT_EQ(tags, (std::vector<TagRef>{{"v2", id_of(kC)}, {"v1", id_of(kB)}, {"old", id_of(kB)},
                                       {"a/b", id_of(kC)}}));
}

TEST(StashList, IndexIsTheLineNumberEvenPastSkippedLines) {
  // A NUL in front of a digit is spelled \000, because an octal escape takes up to three digits:
  // "\0003" is NUL and the character 3, whereas "\03" would be one single byte.
  const std::string output = kA + "\0001700000000\0On main: first\n"s +
                             "not an id\0001\0x\n"s +
                             kB + "\0\0no time\n"s +
                             kC + "\0+12\0WIP on main: a\0b\r\n"s +
                             kC + "\0-5\0\n"s +
                             kA + "\00012x\0bad time\n"s +
                             kA + "\0009223372036854775808\0too large\n"s +
                             kA + "\0003\n"s +  // two fields only
                             kB + "\0009223372036854775807\0last"s;
  const auto entries = parse_stash_list(output);
  EXPECT_EQ(entries, (std::vector<StashEntry>{
                         {0, id_of(kA), 1700000000, "On main: first"},
                         {3, id_of(kC), 12, "WIP on main: a\0b"s},
                         {4, id_of(kC), -5, ""},
                         {8, id_of(kB), 9223372036854775807, "last"},
                     }));
}

TEST(StashActions, ReadAndWriteTheirNames) {
  // The list is written out by hand, so a new action is covered only once it is added here.
  for (auto action : {StashAction::apply, StashAction::pop, StashAction::drop}) {
    EXPECT_EQ(parse_stash_action(stash_action_name(action)), action);
  }
  EXPECT_EQ(parse_stash_action("Apply"), std::nullopt);
  EXPECT_EQ(parse_stash_action(""), std::nullopt);
  EXPECT_EQ(stash_entry_name(2), "stash@{2}");
}

TEST(RepositoryRefsDto, WritesKeysInTheirOrderWithFullAndShortIds) {
  RefListing listing;
  listing.local.push_back({"main", id_of(kB), "origin/main", 1, 2, true});
  listing.local.push_back({"topic", id_of(kA), std::nullopt, 0, 0, false});
  listing.remotes.push_back({"origin", {{"origin/main", id_of(kC)}}});
  listing.remotes.push_back({"empty", {}});
  listing.tags.push_back({"v1", id_of(kA)});
  listing.stashes.push_back({3, id_of(kB), -1, "On main: x"});
  // kB in the lower case that the DTO writes; short ids are the first seven digits of the full
  // one.
  const std::string b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  // Comparing the dumped text also fixes the order of the keys, which a comparison of parsed JSON
  // objects could miss. A missing upstream is written as null, and a remote without branches keeps
  // its entry with an empty array.
  EXPECT_EQ(to_repository_refs_dto(listing).dump(),
            R"({"local":[{"name":"main","target":")" + b + R"(","shortTarget":"bbbbbbb",)"
            R"("upstream":"origin/main","ahead":1,"behind":2,"isCurrent":true},)"
            R"({"name":"topic","target":")" + kA + R"(","shortTarget":"aaaaaaa","upstream":null,)"
            R"("ahead":0,"behind":0,"isCurrent":false}],)"
            R"("remotes":[{"remote":"origin","branches":[{"name":"origin/main","target":")" + kC +
            R"(","shortTarget":"ccccccc"}]},{"remote":"empty","branches":[]}],)"
            R"("tags":[{"name":"v1","target":")" + kA + R"(","shortTarget":"aaaaaaa"}],)"
            R"("stashes":[{"index":3,"id":")" + b + R"(","message":"On main: x","timestamp":-1}]})");
  EXPECT_EQ(to_repository_refs_dto({}).dump(),
            R"({"local":[],"remotes":[],"tags":[],"stashes":[]})");
}

}  // namespace
}  // namespace tarnbeck::domain
