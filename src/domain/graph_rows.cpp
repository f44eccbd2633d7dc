/*
 * Turns a computed view and its commit graph into what the interface asks for: JSON pages of rows,
 * search hits, a commit's row and a summary. A page starts from the nearest lane checkpoint at or
 * before it, replays rows up to its start, then moves one lane state in step with the rows it
 * writes. Search splits the query into lower-case terms and tests them against texts built once
 * per graph and shared by later searches, either row by row or term by term over all commits. The
 * view itself is only read.
 */
#include "domain/graph_rows.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <set>

#include "domain/graph_text.h"
#include "domain/text.h"

namespace tarnbeck::domain {

// Every summary opened (the graph keeps them packed), lower-cased copies of those that are not
// plain ASCII (plain ones are matched in place, ignoring ASCII case), and every author name
// lower-cased. Built on the first search of a graph.
struct SearchTexts {
  // Marks a summary that has no folded copy. It must not be passed to folded(), which would index
  // far past folded_ends.
  static constexpr std::uint32_t kAscii = 0xFFFFFFFFu;
  SummaryTable summaries;
  std::vector<std::uint32_t> folded_of;  // per commit: index into folded_ends, or kAscii
  std::vector<std::uint64_t> folded_ends;
  std::string folded_text;
  std::vector<std::string> authors;

  // The copies lie end to end, so copy k begins where copy k - 1 ends. With ends 5 and 12, copy 1
  // is the 7 bytes from offset 5.
  std::string_view folded(std::uint32_t k) const {
    const std::uint64_t begin = k == 0 ? 0 : folded_ends[k - 1];
    return std::string_view(folded_text).substr(begin, folded_ends[k] - begin);
  }
};

namespace {

// call_once makes concurrent first searches wait for a single build, after which the texts are
// read without a lock. If the build throws, nothing has been stored and the next search tries
// again.
const SearchTexts& search_texts(const CommitGraph& graph) {
  std::call_once(graph.search_once, [&] {
    auto texts = std::make_shared<SearchTexts>();
    const WalkedCommits& commits = graph.commits;
    texts->folded_of.assign(commits.size(), SearchTexts::kAscii);
    texts->summaries = commits.all_summaries();
    for (CommitIndex i = 0; i < commits.size(); ++i) {
      const std::string_view summary = texts->summaries[i];
      if (is_ascii(summary)) continue;
      // Taken before the end is pushed, so the first non-ASCII summary gets index 0 and the index
      // always names the copy appended next.
      texts->folded_of[i] = static_cast<std::uint32_t>(texts->folded_ends.size());
      append_lower_case(texts->folded_text, summary);
      texts->folded_ends.push_back(texts->folded_text.size());
    }
    texts->authors.reserve(commits.author_count());
    for (std::uint32_t a = 0; a < commits.author_count(); ++a) {
      texts->authors.push_back(to_lower_case(commits.author_name(a)));
    }
    graph.search_texts = std::move(texts);
  });
  return *graph.search_texts;
}

// Bytes outside A to Z, including those of multi-byte characters, come back unchanged.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether `text` holds `term` (lower case, non-empty) ignoring ASCII case.
bool contains_ignoring_ascii_case(std::string_view text, std::string_view term) {
  // Without this the unsigned subtraction below would wrap and the loop would read past the text.
  if (term.size() > text.size()) return false;
  const char first = term.front();
  const char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 32) : first;
  const std::size_t last = text.size() - term.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if (text[i] != first && text[i] != upper) continue;
    std::size_t k = 1;
    while (k < term.size() && ascii_lower(text[i + k]) == term[k]) ++k;
    if (k == term.size()) return true;
  }
  return false;
}

// Marks the commits whose summary holds `term` (lower-case ASCII, non-empty) ignoring ASCII
// case, in one pass over the summary text: eight positions at a time are tested for the term's
// first two characters before any is compared in full.
void mark_summaries_containing(std::string_view text, std::span<const std::uint32_t> ends,
                               std::string_view term, std::vector<std::uint8_t>& hit) {
  // Multiplying a byte by this repeats it in all eight bytes of a word: 0x61 becomes
  // 0x6161616161616161.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61), so both cases compare equal. Only letters
  // may be folded: '_' (0x5F) would become 0x7F in the text and a term starting with it would
  // never be found.
  const auto folding = [](char c) -> std::uint64_t {
    return c >= 'a' && c <= 'z' ? 0x20 * kOnes : 0;
  };
  const char first = term[0];
  const char second = term.size() > 1 ? term[1] : first;
  const std::uint64_t fold_first = folding(first), fold_second = folding(second);
  const std::uint64_t want_first = static_cast<unsigned char>(first) * kOnes;
  const std::uint64_t want_second = static_cast<unsigned char>(second) * kOnes;
  // A one-character term loads the same eight bytes twice, so the second test repeats the first
  // and needs no branch.
  const std::size_t shift = term.size() > 1 ? 1 : 0;

  // Moves forward only, so positions must reach check in ascending order, as both loops below
  // ensure. The whole scan therefore walks `ends` once.
  std::size_t commit = 0;
  // Verifies position `at`; returns where the scan may go on (past a commit already marked).
  const auto check = [&](std::size_t at) {
    while (commit < ends.size() && ends[commit] <= at) ++commit;
    if (commit == ends.size()) return text.size();
    if (hit[commit]) return static_cast<std::size_t>(ends[commit]);
    // The summaries are packed without regard to terms, so a match has to fit inside this commit's
    // text; otherwise the end of one summary and the start of the next could match together.
    if (at + term.size() <= ends[commit]) {
      std::size_t k = 0;
      while (k < term.size() && ascii_lower(text[at + k]) == term[k]) ++k;
      if (k == term.size()) {
        hit[commit] = 1;
        return static_cast<std::size_t>(ends[commit]);
      }
    }
    return at + 1;
  };
  std::size_t i = 0;
  // The second load reaches `shift` bytes further than the first, and this bound keeps it inside
  // the text.
  while (i + 8 + shift <= text.size()) {
    std::uint64_t head, next;
    std::memcpy(&head, text.data() + i, sizeof head);
    std::memcpy(&next, text.data() + i + shift, sizeof next);
    // Zero bytes where both characters are (false positives are possible, misses are not).
    const std::uint64_t x =
        ((head | fold_first) ^ want_first) | ((next | fold_second) ^ want_second);
    // The borrow of the subtraction can flag a byte of 0x01 that sits just above a zero byte,
    // which is why each candidate is still compared in full.
    std::uint64_t zero = (x - kOnes) & ~x & (0x80 * kOnes);
    std::size_t resume = i + 8;
    std::size_t skip = 0;  // candidates before this lie in a commit already marked
    while (zero) {
      // With little-endian loads the lowest set bit belongs to the earliest character, so
      // candidates come out in text order.
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(zero)) / 8;
      zero &= zero - 1;
      if (at < skip) continue;
      skip = check(at);
      // A hit can jump past the window. With i = 0, a match at 3 and a summary ending at 20, the
      // scan resumes at 20; had the summary ended at 5, only candidates below 5 would be dropped.
      if (skip >= resume) {
        resume = skip;
        break;
      }
    }
    i = resume;
  }
  // The last positions, too few for a full window, are tried one by one through the same check.
  for (; i < text.size(); i = check(i)) {
    while (i < text.size() && ascii_lower(text[i]) != first) ++i;
    if (i == text.size()) break;
  }
}

// One word of the query, with the work that does not depend on a commit done once beforehand.
struct SearchTerm {
  std::string text;  // lower case
  bool ascii;
  std::vector<std::uint8_t> nibbles;  // the term as an id prefix; empty when it cannot be one
  std::vector<bool> author_matches;   // by author number
};

std::vector<SearchTerm> split_terms(std::string_view query, const SearchTexts& texts) {
  const std::string folded = to_lower_case(query);
  std::vector<SearchTerm> terms;
  std::size_t position = 0;
  for (;;) {
    const std::string_view word = next_word(folded, position);
    if (word.empty()) break;
    SearchTerm term{std::string(word), false, {}, {}};
    term.ascii = is_ascii(term.text);
    // Forty digits fill 20 bytes, so id_starts_with reads no further than id[19].
    if (term.text.size() <= 40) {
      for (const char c : term.text) {
        const int value = hex_digit_value(c);
        if (value < 0) {
          // A single non-hex character rules out an id prefix, so the digits gathered so far are
          // dropped: "fix" keeps none, although 'f' was accepted.
          term.nibbles.clear();
          break;
        }
        term.nibbles.push_back(static_cast<std::uint8_t>(value));
      }
    }
    term.author_matches.reserve(texts.authors.size());
    // Names are searched once per author here, leaving a lookup by author number for each commit.
    for (const std::string& author : texts.authors) {
      term.author_matches.push_back(author.find(term.text) != std::string::npos);
    }
    terms.push_back(std::move(term));
  }
  return terms;
}

// Even positions are the high half of a byte, so a prefix of odd length works: "abc" needs id[0]
// to be 0xAB and the high half of id[1] to be 0xC. An empty list matches every id, so callers test
// for that first.
bool id_starts_with(const ObjectId& id, const std::vector<std::uint8_t>& nibbles) {
  for (std::size_t k = 0; k < nibbles.size(); ++k) {
    const std::uint8_t byte = id[k / 2];
    if (((k % 2 == 0) ? byte >> 4 : byte & 0xF) != nibbles[k]) return false;
  }
  return true;
}

void append_number(std::string& out, std::int64_t value) {
  // The longest 64-bit value, sign included, takes 20 characters, so the conversion cannot run out
  // of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// A JSON string; the texts of a graph are valid UTF-8 already.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  // Start of the stretch not yet written; unescaped text is appended in whole runs instead of byte
  // by byte.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The comparison is on an unsigned byte, so UTF-8 bytes from 0x80 up pass through; as negative
    // chars they would be taken for control characters.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  }
  out.append(text.substr(plain));
  out += '"';
}

void append_edge(std::string& out, std::uint32_t lane, std::uint8_t color) {
  out += "{\"lane\":";
  append_number(out, lane);
  out += ",\"color\":";
  append_number(out, color);
  out += '}';
}

}  // namespace

void write_graph_refs_json(std::string& out, const CommitGraph& graph,
                           std::span<const std::uint32_t> refs) {
  out += '[';
  for (std::size_t i = 0; i < refs.size(); ++i) {
    // The entries are positions in graph.refs and are used without a range check.
    const GraphRef& ref = graph.refs[refs[i]];
    if (i) out += ',';
    out += "{\"name\":";
    append_string(out, ref.name);
    out += ",\"kind\":";
    append_string(out, ref_kind_name(ref.kind));
    out += '}';
  }
  out += ']';
}

void write_lane_edges_json(std::string& out, std::span<const LaneEdge> edges) {
  out += '[';
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (i) out += ',';
    append_edge(out, edges[i].lane, edges[i].color);
  }
  out += ']';
}

std::string graph_rows_page(const CommitGraph& graph, const GraphView& view, std::uint64_t offset,
                            std::uint64_t limit) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t rows = view.row_count();
  const std::uint64_t length = std::min(limit, kMaxPageRows);
  // Testing against kMax - length avoids a wrapping sum for a huge offset. With 700 rows, offset
  // 600 and limit 1000, length is 512 and end is 700.
  const std::uint64_t end = std::min(rows, offset > kMax - length ? kMax : offset + length);
  const std::uint64_t start = std::min(offset, end);

  std::string out = "[";
  // Covers a zero limit, an empty view and an offset past the last row, and returns before a
  // checkpoint is looked up.
  if (start == end) return out + ']';
  const std::uint64_t checkpoint = start / kCheckpointInterval;
  // A copy, because the view is shared and the state changes below. For start 600 this is
  // checkpoint 2, the state before row 512, and rows 512 to 599 are replayed; at most 255 rows
  // ever are.
  LaneState state = view.checkpoints()[checkpoint];
  for (std::uint64_t r = checkpoint * kCheckpointInterval; r < start; ++r) {
    apply_layout_row(state, view.row(static_cast<std::uint32_t>(r)));
  }

  // An estimate per row that grows with the lanes open at the start of the page. It only saves
  // reallocations; a longer page still fits.
  out.reserve(static_cast<std::size_t>(end - start) * (400 + 30 * state.size()));
  const WalkedCommits& commits = graph.commits;
  SummaryReader summary(commits);
  for (std::uint64_t r = start; r < end; ++r) {
    const LayoutRow row = view.row(static_cast<std::uint32_t>(r));
    const std::string id = object_id_hex(commits.id(row.commit));
    if (r != start) out += ',';
    out += "{\"id\":\"";
    out += id;
    out += "\",\"shortId\":\"";
    out.append(id, 0, 7);
    out += "\",\"message\":";
    append_string(out, summary(row.commit));
    out += ",\"author\":";
    append_string(out, commits.author(row.commit));
    out += ",\"timestamp\":";
    append_number(out, commits.time(row.commit));
    out += ",\"references\":";
    write_graph_refs_json(out, graph, graph.refs_of(row.commit));
    out += ",\"isHead\":";
    out += graph.head == row.commit ? "true" : "false";
    out += ",\"lane\":";
    append_number(out, row.lane);
    out += ",\"color\":";
    append_number(out, row.color);
    out += ",\"through\":[";
    bool first = true;
    // The state still describes the gap above this row, so the lines passing by are those in it
    // that do not end at the dot. A lane that first appears in `out` is not among them.
    for (const auto& [lane, color] : state) {
      const bool ends_here = std::any_of(row.into.begin(), row.into.end(),
                                         [&](const LaneEdge& e) { return e.lane == lane; });
      if (ends_here) continue;
      if (!first) out += ',';
      first = false;
      append_edge(out, lane, color);
    }
    out += "],\"into\":";
    write_lane_edges_json(out, row.into);
    out += ",\"out\":";
    write_lane_edges_json(out, row.out);
    out += ",\"links\":[";
    first = true;
    for (const GraphLink& link : view.links_of(row.commit)) {
      if (!first) out += ',';
      first = false;
      out += link.merged ? "{\"merged\":true,\"branch\":" : "{\"merged\":false,\"branch\":";
      if (link.branch) {
        append_string(out, *link.branch);
      } else {
        out += "null";
      }
      out += '}';
    }
    out += "]}";
    // Has to follow the writing of "through", which needs the state before this row; the next row
    // then finds its own.
    apply_layout_row(state, row);
  }
  out += ']';
  return out;
}

void to_json(nlohmann::ordered_json& json, const CommitSearchDto& result) {
  json = nlohmann::ordered_json{{"rows", result.rows}, {"total", result.total}};
}

CommitSearchDto commit_search_match(const CommitGraph& graph, const GraphView& view,
                                    std::string_view query) {
  CommitSearchDto result;
  const SearchTexts& texts = search_texts(graph);
  const std::vector<SearchTerm> terms = split_terms(query, texts);
  // An empty or all-blank query matches nothing; without this, every commit would pass the loops
  // over the terms.
  if (terms.empty()) return result;
  const WalkedCommits& commits = graph.commits;
  const SummaryTable& summaries = texts.summaries;
  const auto summary = [&](CommitIndex c) { return summaries[c]; };
  const auto matches = [&](CommitIndex c) {
    const std::uint32_t author = commits.author_number(c);
    const std::uint32_t folded = texts.folded_of[c];
    for (const SearchTerm& term : terms) {
      // All terms must match, but each may do so in a different place. The table lookup comes
      // first and the text search last.
      if (term.author_matches[author]) continue;
      if (!term.nibbles.empty() && id_starts_with(commits.id(c), term.nibbles)) continue;
      if (folded == SearchTexts::kAscii) {
        // A non-ASCII term cannot occur in an ASCII summary, so the text is not searched and the
        // commit fails on this term.
        if (term.ascii && contains_ignoring_ascii_case(summary(c), term.text)) continue;
      } else if (texts.folded(folded).find(term.text) != std::string_view::npos) {
        continue;
      }
      return false;
    }
    return true;
  };
  const auto add = [&](std::uint32_t row) {
    // Counts on after the list is full, so total can exceed the number of rows returned.
    ++result.total;
    if (result.rows.size() < kMaxSearchRows) result.rows.push_back(row);
  };
  const std::span<const CommitIndex> row_commits = view.row_commits();
  // With 1000 commits, a view of fewer than 250 rows is tested commit by commit. Both ways apply
  // the same conditions, so a change to one must be made in the other.
  if (row_commits.size() < commits.size() / 4) {
    for (std::uint32_t r = 0; r < row_commits.size(); ++r) {
      if (matches(row_commits[r])) add(r);
    }
    return result;
  }
  // Most commits are shown: each term is looked for in all summaries at once, front to back
  // through their text, then the rows are listed in their own order.
  const std::size_t n = commits.size();
  // Starts as all matched and each term can only clear entries, which leaves the commits that
  // satisfy every term.
  std::vector<std::uint8_t> matched(n, 1);
  std::vector<std::uint8_t> in_summary(n);
  for (const SearchTerm& term : terms) {
    // Hits belong to one term; leftovers would let a commit pass on the previous term and make the
    // marking pass skip it.
    std::fill(in_summary.begin(), in_summary.end(), 0);
    if (term.ascii) mark_summaries_containing(summaries.text, summaries.ends, term.text, in_summary);
    for (CommitIndex c = 0; c < n; ++c) {
      if (!matched[c]) continue;
      const std::uint32_t folded = texts.folded_of[c];
      // in_summary is trusted only for ASCII summaries; the others are decided by their folded
      // copy, whatever the pass over the raw text marked.
      matched[c] = (folded == SearchTexts::kAscii
                        ? in_summary[c] != 0
                        : texts.folded(folded).find(term.text) != std::string_view::npos) ||
                   term.author_matches[commits.author_number(c)] ||
                   (!term.nibbles.empty() && id_starts_with(commits.id(c), term.nibbles));
    }
  }
  for (std::uint32_t r = 0; r < row_commits.size(); ++r) {
    if (matched[row_commits[r]]) add(r);
  }
  return result;
}

std::optional<std::uint32_t> locate_row(const CommitGraph& graph, const GraphView& view,
                                        const ObjectId& id) {
  const auto commit = graph.index_of(id);
  if (!commit) return std::nullopt;
  const auto rows = view.row_commits();
  const auto found = std::find(rows.begin(), rows.end(), *commit);
  // The graph can hold a commit that the view does not show, as in a branch view.
  if (found == rows.end()) return std::nullopt;
  return static_cast<std::uint32_t>(found - rows.begin());
}

std::optional<std::string> default_branch(const CommitGraph& graph) {
  if (graph.current_branch) return graph.current_branch;
  // Names form the outer loop, so a local "main" wins even if "master" comes earlier in the
  // references.
  for (const std::string_view name : {std::string_view("main"), std::string_view("master")}) {
    for (const GraphRef& ref : graph.refs) {
      if (ref.kind == RefKind::local && ref.name == name) return ref.name;
    }
  }
  return std::nullopt;
}

std::uint64_t count_linked_branches(const GraphView& view) {
  std::set<std::string> names;
  // Links named a, a and b plus two without a name give 3: the set holds two names and the flag
  // adds one.
  bool unnamed = false;
  for (const auto& [commit, links] : view.links()) {
    for (const GraphLink& link : links) {
      if (link.branch) {
        names.insert(*link.branch);
      } else {
        unnamed = true;
      }
    }
  }
  return names.size() + (unnamed ? 1 : 0);
}

GraphSummary graph_summary(const CommitGraph& graph, const GraphView& view) {
  // Filled by position, so the values must stay in the order of the struct's fields; the empty
  // braces are the branches added below.
  GraphSummary summary{graph.version,
                       view.row_count(),
                       view.lane_count(),
                       count_linked_branches(view),
                       {},
                       graph.current_branch,
                       default_branch(graph)};
  for (const GraphRef& ref : graph.refs) {
    if (ref.kind != RefKind::tag) summary.branches.push_back(ref);
  }
  return summary;
}

nlohmann::ordered_json to_graph_summary_dto(const GraphSummary& summary) {
  using json = nlohmann::ordered_json;
  json branches = json::array();
  for (const GraphRef& ref : summary.branches) {
    branches.push_back(json{{"name", ref.name}, {"kind", ref_kind_name(ref.kind)}});
  }
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
  };
  // The version goes out as a string because a reader that keeps JSON numbers as doubles loses
  // exactness above 2^53. Missing branches are written as null, so the keys are present either
  // way.
  return json{{"version", std::to_string(summary.version)},
              {"rowCount", summary.row_count},
              {"laneCount", summary.lane_count},
              {"linkedBranchCount", summary.linked_branch_count},
              {"branches", std::move(branches)},
              {"currentBranch", text_or_null(summary.current_branch)},
              {"defaultBranch", text_or_null(summary.default_branch)}};
}

}  // namespace tarnbeck::domain
