#include "infrastructure/history_walk.h"

#include <git2.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "domain/graph_text.h"
#include "domain/text.h"
#include "infrastructure/git_working_tree.h"
#include "infrastructure/pack_reader.h"

namespace tarnbeck::infra {

using domain::ObjectId;

void RepositoryCloser::operator()(git_repository* repository) const {
  git_repository_free(repository);
}

namespace {

// --- Library set-up and errors ----------------------------------------------------------------

void ensure_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // Extensions that change nothing about reading references and commits.
    const char* harmless[] = {"worktreeconfig", "preciousobjects", "partialclone"};
    git_libgit2_opts(GIT_OPT_SET_EXTENSIONS, harmless, std::size(harmless));
    // Every object is read once per walk: a cache would only hold memory.
    git_libgit2_opts(GIT_OPT_ENABLE_CACHING, 0);
  });
}

std::string library_error_text() {
  const git_error* error = git_error_last();
  return error && error->message ? std::string(error->message) : std::string("unknown error");
}

GitFailure library_failure() { return GitFailure(GitFailure::failed, library_error_text()); }

template <class T, void (*Free)(T*)>
struct LibraryDeleter {
  void operator()(T* value) const { Free(value); }
};
using Reference = std::unique_ptr<git_reference, LibraryDeleter<git_reference, git_reference_free>>;
using ReferenceIterator =
    std::unique_ptr<git_reference_iterator,
                    LibraryDeleter<git_reference_iterator, git_reference_iterator_free>>;
using OdbObject =
    std::unique_ptr<git_odb_object, LibraryDeleter<git_odb_object, git_odb_object_free>>;
using Odb = std::unique_ptr<git_odb, LibraryDeleter<git_odb, git_odb_free>>;

const git_oid* as_oid(const ObjectId& id) { return reinterpret_cast<const git_oid*>(id.data()); }
ObjectId from_oid(const git_oid* oid) {
  ObjectId id;
  std::memcpy(id.data(), oid->id, id.size());
  return id;
}

bool exists_entry(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() !=
             std::filesystem::file_type::not_found &&
         !error;
}

// Every commit holds a tree id and its parents' in hexadecimal: a table decodes them without a
// branch per digit.
constexpr auto kHexValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(0xFF);
  for (int c = 0; c < 256; ++c) {
    if (const int value = domain::hex_digit_value(static_cast<char>(c)); value >= 0)
      values[c] = static_cast<std::uint8_t>(value);
  }
  return values;
}();

bool parse_hex_id(std::string_view text, ObjectId& id) {
  if (text.size() < 40) return false;
  const auto* digits = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t invalid = 0;
  for (std::size_t i = 0; i < 20; ++i) {
    const std::uint8_t high = kHexValues[digits[2 * i]];
    const std::uint8_t low = kHexValues[digits[2 * i + 1]];
    invalid |= high | low;
    id[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
  }
  return (invalid & 0xF0) == 0;
}

// --- Objects -------------------------------------------------------------------------------------

std::string not_found_text(const ObjectId& id) {
  return "object not found - no match for id (" + domain::object_id_hex(id) + ")";
}

ObjectType to_type(git_object_t type) {
  switch (type) {
    case GIT_OBJECT_COMMIT: return ObjectType::commit;
    case GIT_OBJECT_TREE: return ObjectType::tree;
    case GIT_OBJECT_BLOB: return ObjectType::blob;
    case GIT_OBJECT_TAG: return ObjectType::tag;
    default: return ObjectType::none;
  }
}

// Far above what git writes: a line of 41 bytes per boundary commit, a path per alternate.
constexpr std::size_t kShallowLimit = std::size_t{64} << 20;
constexpr std::size_t kAlternatesLimit = std::size_t{1} << 20;

// The repository's object folder and those its alternates files name (a clone made with
// --shared or --reference keeps its history there), depth first as git searches them.
std::vector<std::filesystem::path> object_folders(const std::filesystem::path& objects) {
  std::vector<std::filesystem::path> folders;
  const std::function<void(const std::filesystem::path&, int)> add =
      [&](const std::filesystem::path& folder, int depth) {
        std::error_code error;
        const auto canonical = std::filesystem::weakly_canonical(folder, error);
        if (error || std::find(folders.begin(), folders.end(), canonical) != folders.end()) return;
        folders.push_back(canonical);
        if (depth >= 5) return;
        // An alternates file that cannot be read names nothing: the library's object
        // database still finds those objects.
        const auto alternates =
            read_git_folder_file(folder / "info" / "alternates", kAlternatesLimit);
        if (!alternates || alternates->kind != WorkingTreeFile::Kind::regular ||
            alternates->bytes.size() > kAlternatesLimit) {
          return;
        }
        domain::for_each_line(alternates->bytes, [&](std::string_view line) {
          if (line.empty() || line.front() == '#') return;
          const std::filesystem::path named(line);
          add(named.is_absolute() ? named : folder / named, depth + 1);
        });
      };
  add(objects, 0);
  return folders;
}

// Reads objects of one repository from any number of threads at once: packed objects through
// the pack reader, without locks; what no pack lists (loose objects, alternates, packs that
// appeared since) through the library's object database, which is thread-safe. A copy the pack
// reader refused is a failure, never handed to the library.
class ObjectReader {
 public:
  static std::expected<ObjectReader, GitFailure> open(git_repository* repository) {
    std::vector<std::filesystem::path> pack_dirs;
    for (const auto& objects :
         object_folders(std::filesystem::path(git_repository_commondir(repository)) / "objects")) {
      pack_dirs.push_back(objects / "pack");
    }
    auto packs = PackSet::open(pack_dirs);
    if (!packs) return std::unexpected(GitFailure(GitFailure::failed, packs.error()));
    ObjectReader reader(std::move(*packs));
    git_odb* odb = nullptr;
    if (git_repository_odb(&odb, repository) == 0) reader.odb_.reset(odb);
    return reader;
  }

  void locate(std::span<const ObjectId* const> ids, std::span<PackLocation> out,
              PackScratch& scratch) const {
    packs_.locate(ids, out, scratch);
  }

  // The object's type, and for commits and tags its bytes in `out`; `found` from `locate`. A
  // packed entry not of the `expected` type is read as damage unless it is the entry listed.
  std::expected<ObjectType, std::string> read(const ObjectId& id, PackScratch& scratch,
                                              ByteBuffer& out, PackLocation found = {},
                                              ObjectType expected = ObjectType::none) const {
    auto packed = packs_.read(id, scratch, out, found, expected);
    if (!packed) return std::unexpected(std::move(packed.error()));
    if (*packed) return (*packed)->type;
    return read_from_library(id, out);
  }

  std::expected<ObjectType, std::string> read_type(const ObjectId& id, PackScratch& scratch) const {
    auto packed = packs_.read_type(id, scratch);
    if (!packed) return std::unexpected(std::move(packed.error()));
    if (*packed) return **packed;
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (!odb_) return std::unexpected(not_found_text(id));
    if (git_odb_read_header(&size, &type, odb_.get(), as_oid(id)) != 0)
      return std::unexpected(library_error_text());
    return to_type(type);
  }

 private:
  explicit ObjectReader(PackSet packs) : packs_(std::move(packs)) {}

  std::expected<ObjectType, std::string> read_from_library(const ObjectId& id,
                                                           ByteBuffer& out) const {
    if (!odb_) return std::unexpected(not_found_text(id));
    // Only commits and tags are read whole, within the same bound as packed ones.
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (git_odb_read_header(&size, &type, odb_.get(), as_oid(id)) != 0)
      return std::unexpected(library_error_text());
    out.size = 0;
    const ObjectType kind = to_type(type);
    if (kind != ObjectType::commit && kind != ObjectType::tag) return kind;
    if (size > kMaxCommitOrTagSize) return std::unexpected("object " + domain::object_id_hex(id) + " is too large");
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, odb_.get(), as_oid(id)) != 0)
      return std::unexpected(library_error_text());
    const OdbObject object(raw);
    const std::size_t read_size = git_odb_object_size(raw);
    if (read_size > kMaxCommitOrTagSize) return std::unexpected("object " + domain::object_id_hex(id) + " is too large");
    std::memcpy(out.resize(read_size), git_odb_object_data(raw), read_size);
    return to_type(git_odb_object_type(raw));
  }

  PackSet packs_;
  Odb odb_;
};

// The commit a reference target leads to, through any annotated tags; none when it leads
// elsewhere or cannot be read.
std::optional<ObjectId> peel_to_commit(const ObjectReader& reader, PackScratch& scratch,
                                       ObjectId id) {
  ByteBuffer tag;
  for (int depth = 0; depth < 64; ++depth) {
    const auto type = reader.read_type(id, scratch);
    if (!type) return std::nullopt;
    if (*type == ObjectType::commit) return id;
    if (*type != ObjectType::tag) return std::nullopt;
    const auto read = reader.read(id, scratch, tag);
    if (!read || *read != ObjectType::tag) return std::nullopt;
    const std::string_view text = tag.view();
    if (!text.starts_with("object ") || !parse_hex_id(text.substr(7), id)) return std::nullopt;
  }
  return std::nullopt;
}

// --- Commit parsing ----------------------------------------------------------------------------

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The seconds of a signature's time field, 0 when they are not a 64-bit integer.
std::int64_t signature_seconds(std::string_view line) {
  const std::size_t close = line.rfind('>');
  std::string_view rest = line.substr(close + 1);
  while (!rest.empty() && is_ascii_space(rest.front())) rest.remove_prefix(1);
  std::string_view token = rest.substr(0, rest.find(' '));
  if (token.starts_with('+')) token.remove_prefix(1);
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), seconds);
  if (error != std::errc() || end != token.data() + token.size() || token.empty()) return 0;
  return seconds;
}

// The line after `prefix` at `at` (without its line feed), advancing past it.
bool take_line(std::string_view raw, std::size_t& at, std::string_view prefix,
               std::string_view& line) {
  if (raw.substr(at, prefix.size()) != prefix) return false;
  const std::size_t end = raw.find('\n', at);
  if (end == std::string_view::npos) return false;
  line = raw.substr(at + prefix.size(), end - at - prefix.size());
  at = end + 1;
  return true;
}

std::expected<std::string_view, std::string> signature_name(std::string_view line) {
  const std::size_t open = line.find('<');
  if (open == std::string_view::npos || line.find('>', open + 1) == std::string_view::npos) {
    return std::unexpected("failed to parse signature - malformed e-mail");
  }
  return domain::trim_white_space(line.substr(0, open));
}

}  // namespace

std::expected<void, std::string> parse_commit(std::string_view raw, ParsedCommit& out) {
  out.parents.clear();
  std::size_t at = 0;
  std::string_view line;
  ObjectId id;
  if (!take_line(raw, at, "tree ", line) || line.size() != 40 || !parse_hex_id(line, id)) {
    return std::unexpected("failed to parse commit - missing tree");
  }
  while (raw.substr(at, 7) == "parent ") {
    if (!take_line(raw, at, "parent ", line) || line.size() != 40 || !parse_hex_id(line, id)) {
      return std::unexpected("failed to parse commit - invalid parent");
    }
    out.parents.push_back(id);
  }
  if (!take_line(raw, at, "author ", line)) {
    return std::unexpected("failed to parse commit - missing author");
  }
  const auto author = signature_name(line);
  if (!author) return std::unexpected(author.error());
  out.author = *author;
  if (!take_line(raw, at, "committer ", line)) {
    return std::unexpected("failed to parse commit - missing committer");
  }
  if (const auto committer = signature_name(line); !committer) {
    return std::unexpected(committer.error());
  }
  out.time = signature_seconds(line);

  // The remaining headers (encoding, signatures, merged tags) end at the first empty line.
  std::string_view message;
  if (at < raw.size()) {
    const std::string_view rest = raw.substr(at);
    if (rest.front() == '\n') {
      message = rest.substr(1);
    } else if (const std::size_t blank = rest.find("\n\n"); blank != std::string_view::npos) {
      message = rest.substr(blank + 2);
    }
  }
  std::string_view first = message.substr(0, message.find('\n'));
  if (first.size() < message.size() && first.ends_with('\r')) first.remove_suffix(1);
  out.summary = first;
  return {};
}

namespace {

// --- The walk ----------------------------------------------------------------------------------

constexpr std::uint32_t kNoAuthor = 0xFFFFFFFFu;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

struct AuthorEntry {
  std::string_view name;  // the map's key
  std::uint32_t number = kNoAuthor;
};

// Append-only storage whose addresses never move, so other threads may read what was stored.
class BlockArena {
 public:
  char* allocate(std::size_t size) {
    size = (size + 7) & ~std::size_t{7};
    if (size > left_) {
      const std::size_t block = std::max<std::size_t>(size, kBlock);
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
      next_ = blocks_.back().get();
      left_ = block;
    }
    char* result = next_;
    next_ += size;
    left_ -= size;
    return result;
  }

 private:
  static constexpr std::size_t kBlock = 256 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

// One commit as a reader left it for the walk's own thread.
struct ParsedSlot {
  bool failed = false;
  std::uint32_t parent_count = 0;
  std::uint32_t summary_size = 0;
  const ObjectId* parents = nullptr;
  const char* summary = nullptr;  // or the failure text
  AuthorEntry* author = nullptr;
  std::int64_t time = 0;
};

struct Slot {
  ObjectId id;
  std::atomic<bool> done{false};
  ParsedSlot parsed;
};

// Slots by walk position in fixed chunks, so that growing never moves a slot another thread
// is reading.
class SlotTable {
 public:
  SlotTable() : chunks_(std::make_unique<std::unique_ptr<Slot[]>[]>(kChunks)) {}
  Slot& operator[](std::uint32_t i) { return chunks_[i >> kShift][i & kMask]; }
  // Called by the walk's own thread before position i is published.
  Slot& create(std::uint32_t i) {
    auto& chunk = chunks_[i >> kShift];
    if (!chunk) chunk = std::make_unique<Slot[]>(std::size_t{1} << kShift);
    return chunk[i & kMask];
  }

 private:
  static constexpr unsigned kShift = 14;
  static constexpr std::uint32_t kMask = (1u << kShift) - 1;
  static constexpr std::size_t kChunks = std::size_t{1} << (31 - kShift);
  std::unique_ptr<std::unique_ptr<Slot[]>[]> chunks_;
};

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>{}(name);
  }
};

// Everything one thread needs to turn a slot's id into its parsed commit.
struct ParseContext {
  PackScratch scratch;
  ByteBuffer object;
  ParsedCommit parsed;
  std::string decoded;
  BlockArena arena;
  std::unordered_map<std::string, AuthorEntry, NameHash, std::equal_to<>> authors;
};

struct ObjectIdHash {
  std::size_t operator()(const ObjectId& id) const {
    std::size_t value;
    std::memcpy(&value, id.data(), sizeof value);
    return value;
  }
};
using IdSet = std::unordered_set<ObjectId, ObjectIdHash>;

// The breadth-first walk on the calling thread, with helpers that read and parse the queued
// commits ahead of it. Helpers block when there is nothing to read and are woken only when
// enough has queued up; the walk's thread never waits long for a helper that holds the commit
// it needs (a helper may have lost its core): it reads that commit itself.
class Walk {
 public:
  Walk(const ObjectReader& reader, const IdSet& shallow, unsigned readers)
      : reader_(reader), shallow_(shallow), readers_(std::max(1u, readers)) {}
  ~Walk() { stop_helpers(); }

  std::expected<domain::WalkedCommits, GitFailure> run(std::span<const ObjectId> tips,
                                                       const std::optional<ObjectId>& head) {
    const auto add_tip = [&](const ObjectId& id) {
      if (const auto [index, fresh] = builder_.discover(id); fresh) slots_.create(index).id = id;
    };
    for (const ObjectId& tip : tips) add_tip(tip);
    if (head) add_tip(*head);
    publish();

    ParseContext own;
    ParsedSlot mine;
    for (std::uint32_t i = 0; i < builder_.discovered(); ++i) {
      if (helpers_.empty() && readers_ > 1 && builder_.discovered() - i > kParallelBacklog)
        start_helpers();
      // The id table's lines for the parents a few commits on, so that discovering them does
      // not wait on memory.
      if (i + kPrefetchAhead < builder_.discovered()) {
        Slot& ahead = slots_[i + kPrefetchAhead];
        if (ahead.done.load(std::memory_order_acquire) && !ahead.parsed.failed) {
          for (std::uint32_t p = 0; p < ahead.parsed.parent_count; ++p)
            builder_.prefetch(ahead.parsed.parents[p]);
        }
      }
      Slot& slot = slots_[i];
      const ParsedSlot& parsed = take(i, slot, own, mine);
      if (parsed.failed)
        return std::unexpected(
            GitFailure(GitFailure::failed, std::string(parsed.summary, parsed.summary_size)));

      const bool shallow = !shallow_.empty() && shallow_.contains(slot.id);
      for (std::uint32_t p = 0; p < parsed.parent_count; ++p) {
        const ObjectId& parent = parsed.parents[p];
        if (shallow) {
          if (const auto found = builder_.find(parent)) {
            builder_.add_parent(*found);
          } else {
            builder_.add_unfollowed_parent(parent);
          }
          continue;
        }
        const auto [index, fresh] = builder_.discover(parent);
        if (fresh) slots_.create(index).id = parent;
        builder_.add_parent(index);
      }
      publish();
      if (parsed.author->number == kNoAuthor)
        parsed.author->number = builder_.intern_author(parsed.author->name);
      builder_.finish_commit(parsed.author->number,
                             std::string_view(parsed.summary, parsed.summary_size), parsed.time);
    }
    stop_helpers();
    return std::move(builder_).build();
  }

 private:
  // Past this many queued commits the walk has enough breadth for several readers.
  static constexpr std::uint32_t kParallelBacklog = 64;
  // How far ahead of the walk the id table is fetched.
  static constexpr std::uint32_t kPrefetchAhead = 4;
  // Commits one reader claims at a time, at most.
  static constexpr std::uint32_t kBatch = 16;
  // A sleeping helper is worth a wake-up only for this many commits ready to read.
  static constexpr std::uint32_t kWakeBacklog = 16;
  // How long the walk's thread waits for a helper before reading the commit itself.
  static constexpr auto kPatience = std::chrono::microseconds(20);

  void publish() {
    const std::uint32_t published = builder_.discovered();
    published_.store(published, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
    const std::uint32_t ready = published - next_claim_.load(std::memory_order_relaxed);
    // One wake-up per batch: a woken helper takes a moment to leave the sleepers.
    if (ready >= kWakeBacklog && published >= woken_at_ + kWakeBacklog) {
      woken_at_ = published;
      wake_.fetch_add(1);
      wake_.notify_one();
    }
  }

  // The parsed commit at position i: done by a helper, read here, or read here again when the
  // helper that claimed it does not finish in time (its late result is then ignored).
  const ParsedSlot& take(std::uint32_t i, Slot& slot, ParseContext& own, ParsedSlot& mine) {
    if (slot.done.load(std::memory_order_acquire)) return slot.parsed;
    if (std::uint32_t claim = i; claim_batch(claim, own)) return slot.parsed;
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (unsigned spins = 0;; ++spins) {
      if (slot.done.load(std::memory_order_acquire)) return slot.parsed;
      // Rather than wait, read a commit further down the queue as a helper would: with few
      // helpers, waiting would leave the walk no faster than one helper.
      std::uint32_t claim = next_claim_.load(std::memory_order_relaxed);
      if (claim_batch(claim, own)) {
        deadline = std::chrono::steady_clock::now() + kPatience;
        continue;
      }
      cpu_relax();
      if (spins % 32 == 31 && std::chrono::steady_clock::now() > deadline) break;
    }
    mine = ParsedSlot();
    parse_into(slot.id, mine, own);
    return mine;
  }

  void start_helpers() {
    for (unsigned k = 1; k < readers_; ++k) {
      contexts_.emplace_back();
      ParseContext& context = contexts_.back();
      helpers_.emplace_back([this, &context] { help(context); });
    }
  }

  void stop_helpers() {
    if (helpers_.empty()) return;
    stop_.store(true);
    wake_.fetch_add(1);
    wake_.notify_all();
    helpers_.clear();  // joins
  }

  bool has_work() const {
    return next_claim_.load(std::memory_order_relaxed) <
               published_.load(std::memory_order_acquire) ||
           stop_.load(std::memory_order_relaxed);
  }

  void help(ParseContext& context) {
    while (!stop_.load(std::memory_order_acquire)) {
      std::uint32_t claim = next_claim_.load(std::memory_order_relaxed);
      if (claim < published_.load(std::memory_order_acquire)) {
        claim_batch(claim, context);
        continue;
      }
      // A short spin covers the walk's thread adding the parents it just read; past that the
      // helper sleeps rather than take a core from the walk.
      bool found = false;
      for (int spin = 0; spin < 128 && !found; ++spin) {
        cpu_relax();
        found = has_work();
      }
      if (found) continue;
      const std::uint32_t seen = wake_.load();
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      if (!has_work()) wake_.wait(seen);
      sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    }
  }

  // Claims a few queued commits from `claim` on (few enough that every reader gets some) and
  // reads them, their pack lookups together; false when another reader claimed `claim` first.
  bool claim_batch(std::uint32_t& claim, ParseContext& context) {
    const std::uint32_t published = published_.load(std::memory_order_acquire);
    if (claim >= published) return false;
    const std::uint32_t count = std::clamp((published - claim) / readers_, 1u, kBatch);
    if (!next_claim_.compare_exchange_weak(claim, claim + count)) return false;
    const ObjectId* ids[kBatch];
    PackLocation found[kBatch];
    for (std::uint32_t k = 0; k < count; ++k) ids[k] = &slots_[claim + k].id;
    reader_.locate(std::span(ids, count), std::span(found, count), context.scratch);
    for (std::uint32_t k = 0; k < count; ++k) {
      Slot& slot = slots_[claim + k];
      parse_into(slot.id, slot.parsed, context, found[k]);
      slot.done.store(true, std::memory_order_release);
    }
    return true;
  }

  static void fail(ParsedSlot& slot, ParseContext& context, std::string_view text) {
    char* stored = context.arena.allocate(text.size());
    std::memcpy(stored, text.data(), text.size());
    slot.failed = true;
    slot.summary = stored;
    slot.summary_size = static_cast<std::uint32_t>(text.size());
  }

  void parse_into(const ObjectId& id, ParsedSlot& slot, ParseContext& context,
                  PackLocation found = {}) const {
    try {
      parse_commit_object(id, slot, context, found);
    } catch (const std::exception& thrown) {
      fail(slot, context, thrown.what());
    }
  }

  void parse_commit_object(const ObjectId& id, ParsedSlot& slot, ParseContext& context,
                           PackLocation location) const {
    const auto type =
        reader_.read(id, context.scratch, context.object, location, ObjectType::commit);
    if (!type) return fail(slot, context, type.error());
    if (*type != ObjectType::commit) {
      return fail(slot, context, "object " + domain::object_id_hex(id) + " is not a commit");
    }
    ParsedCommit& parsed = context.parsed;
    if (const auto done = parse_commit(context.object.view(), parsed); !done) {
      return fail(slot, context, done.error() + " (" + domain::object_id_hex(id) + ")");
    }

    const std::size_t parent_bytes = parsed.parents.size() * sizeof(ObjectId);
    auto* parents = reinterpret_cast<ObjectId*>(context.arena.allocate(parent_bytes));
    if (parent_bytes) std::memcpy(parents, parsed.parents.data(), parent_bytes);
    slot.parents = parents;
    slot.parent_count = static_cast<std::uint32_t>(parsed.parents.size());

    std::string_view author = parsed.author;
    if (!domain::is_valid_utf8(author)) {
      context.decoded = domain::utf8_lossy(author);
      author = context.decoded;
    }
    auto found = context.authors.find(author);
    if (found == context.authors.end()) {
      found = context.authors.emplace(std::string(author), AuthorEntry{}).first;
      found->second.name = found->first;
    }
    slot.author = &found->second;

    std::string_view summary = parsed.summary;
    if (!domain::is_ascii(summary) && !domain::is_valid_utf8(summary)) {
      context.decoded = domain::utf8_lossy(summary);
      summary = context.decoded;
    }
    summary = domain::trim_trailing_white_space(summary);
    char* stored = context.arena.allocate(summary.size());
    if (!summary.empty()) std::memcpy(stored, summary.data(), summary.size());
    slot.summary = stored;
    slot.summary_size = static_cast<std::uint32_t>(summary.size());
    slot.time = parsed.time;
  }

  const ObjectReader& reader_;
  const IdSet& shallow_;
  const unsigned readers_;
  domain::WalkedCommitsBuilder builder_;
  SlotTable slots_;
  std::uint32_t woken_at_ = 0;  // the walk's thread only
  alignas(64) std::atomic<std::uint32_t> published_{0};
  alignas(64) std::atomic<std::uint32_t> next_claim_{0};
  alignas(64) std::atomic<std::uint32_t> wake_{0};
  std::atomic<std::uint32_t> sleepers_{0};
  std::atomic<bool> stop_{false};

  std::deque<ParseContext> contexts_;
  std::vector<std::jthread> helpers_;
};

// The commits whose parents a shallow clone does not have.
std::expected<IdSet, GitFailure> read_shallow(git_repository* repository) {
  IdSet shallow;
  const std::filesystem::path file =
      std::filesystem::path(git_repository_commondir(repository)) / "shallow";
  if (!exists_entry(file)) return shallow;
  const auto read = read_git_folder_file(file, kShallowLimit);
  if (!read || read->kind != WorkingTreeFile::Kind::regular) {
    return std::unexpected(
        GitFailure(GitFailure::failed, "failed to read shallow file '" + file.string() + "'"));
  }
  if (read->bytes.size() > kShallowLimit) {
    return std::unexpected(
        GitFailure(GitFailure::failed, "shallow file '" + file.string() + "' is too large"));
  }
  bool valid = true;
  domain::for_each_line(read->bytes, [&](std::string_view line) {
    ObjectId id;
    if (line.empty() || !valid) return;
    valid = line.size() == 40 && parse_hex_id(line, id);
    if (valid) shallow.insert(id);
  });
  if (!valid) {
    return std::unexpected(
        GitFailure(GitFailure::failed, "invalid shallow file '" + file.string() + "'"));
  }
  return shallow;
}

}  // namespace

// --- Public operations ---------------------------------------------------------------------------

std::expected<RepositoryHandle, GitFailure> open_repository_checked(const std::string& path) {
  ensure_library();
  const std::filesystem::path folder(path);
  if (!exists_entry(folder / ".git") && !exists_entry(folder / "HEAD")) {
    return std::unexpected(GitFailure(GitFailure::notRepository));
  }
  git_repository* repository = nullptr;
  const int code =
      git_repository_open_ext(&repository, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (code != 0) {
    const git_error* error = git_error_last();
    const std::string text = library_error_text();
    // The owner check answers GIT_EOWNER, or, when no safe.directory is configured anywhere, a
    // configuration lookup failure naming it.
    const bool owner_refused =
        code == GIT_EOWNER || (code == GIT_ENOTFOUND && error && error->klass == GIT_ERROR_CONFIG &&
                               text.find("safe.directory") != std::string::npos);
    if (owner_refused) return std::unexpected(GitFailure(GitFailure::unsafeRepository));
    return std::unexpected(GitFailure(GitFailure::failed, text));
  }
  return RepositoryHandle(repository);
}

std::optional<std::string> local_branch_name(std::string full_name) {
  constexpr std::string_view prefix = "refs/heads/";
  if (!std::string_view(full_name).starts_with(prefix)) return std::nullopt;
  full_name.erase(0, prefix.size());
  return full_name;
}

std::expected<domain::RefsSnapshot, GitFailure> read_refs_snapshot(const std::string& path) {
  auto repository = open_repository_checked(path);
  if (!repository) return std::unexpected(std::move(repository.error()));
  return read_refs_snapshot(**repository);
}

std::expected<domain::RefsSnapshot, GitFailure> read_refs_snapshot(git_repository& repository) {
  git_repository* repo = &repository;
  const auto opened = ObjectReader::open(repo);
  if (!opened) return std::unexpected(opened.error());
  const ObjectReader& reader = *opened;
  PackScratch scratch;

  const auto peeled = [&](const git_reference* ref) -> std::optional<ObjectId> {
    Reference resolved_holder;
    const git_reference* direct = ref;
    if (git_reference_type(ref) == GIT_REFERENCE_SYMBOLIC) {
      git_reference* resolved = nullptr;
      if (git_reference_resolve(&resolved, ref) != 0) return std::nullopt;
      resolved_holder.reset(resolved);
      direct = resolved;
    }
    // Packed tags may carry their peeled commit; it still has to be one.
    const git_oid* start = git_reference_target_peel(direct);
    if (!start) start = git_reference_target(direct);
    if (!start) return std::nullopt;
    return peel_to_commit(reader, scratch, from_oid(start));
  };

  domain::RefsSnapshot snapshot;
  git_reference_iterator* raw_iterator = nullptr;
  if (git_reference_iterator_new(&raw_iterator, repo) != 0)
    return std::unexpected(library_failure());
  const ReferenceIterator iterator(raw_iterator);
  for (;;) {
    git_reference* raw = nullptr;
    const int code = git_reference_next(&raw, raw_iterator);
    if (code == GIT_ITEROVER) break;
    if (code != 0) return std::unexpected(library_failure());
    const Reference ref(raw);
    const std::string_view name = git_reference_name(raw);
    domain::RefKind kind;
    std::string_view rest;
    if (name.starts_with("refs/heads/")) {
      kind = domain::RefKind::local, rest = name.substr(11);
    } else if (name.starts_with("refs/tags/")) {
      kind = domain::RefKind::tag, rest = name.substr(10);
    } else if (name.starts_with("refs/remotes/")) {
      kind = domain::RefKind::remote, rest = name.substr(13);
      if (rest.size() > 4 && rest.ends_with("/HEAD")) continue;
    } else {
      continue;
    }
    const auto target = peeled(raw);
    if (!target) continue;
    snapshot.refs.push_back({domain::utf8_lossy(rest), *target, kind});
  }

  git_reference* raw_head = nullptr;
  if (git_reference_lookup(&raw_head, repo, "HEAD") != 0) return std::unexpected(library_failure());
  const Reference head(raw_head);
  if (git_reference_type(raw_head) == GIT_REFERENCE_SYMBOLIC) {
    const std::string target = git_reference_symbolic_target(raw_head);
    snapshot.current_branch = local_branch_name(target);
    git_reference* raw_branch = nullptr;
    const int code = git_reference_lookup(&raw_branch, repo, target.c_str());
    if (code == 0) {
      const Reference branch(raw_branch);
      if (git_reference_type(raw_branch) == GIT_REFERENCE_DIRECT) {
        const ObjectId id = from_oid(git_reference_target(raw_branch));
        snapshot.head = peel_to_commit(reader, scratch, id).value_or(id);
      }
    } else if (code != GIT_ENOTFOUND) {
      return std::unexpected(library_failure());
    }
  } else {
    const git_oid* peel = git_reference_target_peel(raw_head);
    const ObjectId id = from_oid(peel ? peel : git_reference_target(raw_head));
    snapshot.head = peel_to_commit(reader, scratch, id).value_or(id);
  }
  return snapshot;
}

std::expected<domain::WalkedCommits, GitFailure> walk_commits(const std::string& path,
                                                              std::span<const ObjectId> tips,
                                                              const std::optional<ObjectId>& head) {
  auto repository = open_repository_checked(path);
  if (!repository) return std::unexpected(std::move(repository.error()));
  return walk_commits(**repository, tips, head);
}

std::expected<domain::WalkedCommits, GitFailure> walk_commits(git_repository& repository,
                                                              std::span<const ObjectId> tips,
                                                              const std::optional<ObjectId>& head,
                                                              unsigned readers) {
  if (tips.empty() && !head) return domain::WalkedCommits();
  try {
    const auto shallow = read_shallow(&repository);
    if (!shallow) return std::unexpected(shallow.error());
    const auto reader = ObjectReader::open(&repository);
    if (!reader) return std::unexpected(reader.error());
    // Past eight readers the walk's own thread is the limit and more only add contention.
    Walk walk(*reader, *shallow, readers ? readers : std::min(usable_cpus(), 8u));
    return walk.run(tips, head);
  } catch (const std::exception& thrown) {
    return std::unexpected(GitFailure(GitFailure::failed, thrown.what()));
  }
}

void prepare_history_reading() { ensure_library(); }

unsigned usable_cpus() {
  unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = std::max(1, CPU_COUNT(&set));
  // A cgroup (version 2) quota of Q microseconds per period P allows ceil(Q / P) CPUs; every
  // level of the hierarchy up from this process's own group may set one.
  std::ifstream membership("/proc/self/cgroup");
  std::string line, group;
  while (std::getline(membership, line)) {
    if (line.starts_with("0::")) group = line.substr(3);
  }
  if (group.empty()) return cpus;
  std::filesystem::path folder = std::filesystem::path("/sys/fs/cgroup") / group.substr(1);
  for (int level = 0; level < 32; ++level) {
    std::ifstream limit(folder / "cpu.max");
    std::string quota;
    std::uint64_t period = 0;
    if (limit >> quota >> period && quota != "max" && period > 0) {
      std::uint64_t allowed = 0;
      const auto [end, error] = std::from_chars(quota.data(), quota.data() + quota.size(), allowed);
      if (error == std::errc() && allowed > 0)
        cpus = std::min<unsigned>(cpus, static_cast<unsigned>((allowed + period - 1) / period));
    }
    if (folder == "/sys/fs/cgroup" || !folder.has_parent_path()) break;
    folder = folder.parent_path();
  }
  return cpus;
}

}  // namespace tarnbeck::infra
