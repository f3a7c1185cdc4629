/*
 * Keeps request results in an SQLite file and reads them back as samples, per-minute figures or
 * timeline buckets, along with changes of state and settings. Record and RecordChange append to
 * queues under queueLock; WriterLoop, on its own thread, takes both queues in batches and packs
 * the samples into one block per host, address and minute. The same thread thins old blocks into
 * the minutes and hours tables. Writes share one connection under writeLock and reads a second
 * under readLock, so neither waits for the other's mutex. Open must succeed first, since Start
 * makes both connections and the thread.
 */
#include "watch/HistoryStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#endif
#include <tuple>
#include <unordered_map>
#include <utility>

namespace watch {
namespace {

// Blocks and minutes are keyed by whole minutes since the Unix epoch, which is a time in
// microseconds divided by this and rounded down.
constexpr int64_t MINUTE_US = 60'000'000;
constexpr int64_t HOUR_US = 60 * MINUTE_US;
// "NVLR": marks the file as a Nelvar history for tools like `file`.
constexpr int APPLICATION_ID = 0x4E564C52;
// A stored request carries its rtt when this bit of its code byte is set.
constexpr uint8_t HAS_RTT = 0x80;

// A request's figures live either in sample_blocks or, once thinned, in both minutes and hours. A
// reader may therefore add the blocks to one of the two thinned tables, but not to both. Blocks
// and hours keep the sum of the round trips, while minutes keeps a rounded average. The unique
// keys on host, time and address are the conflict targets of the upserts below, so the two must
// change together.
const char* const SCHEMA = R"sql(
CREATE TABLE outcome_names(code INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE state_names(code INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE hosts(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE addresses(id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE);
CREATE TABLE sample_blocks(
  id INTEGER PRIMARY KEY,
  host_id INTEGER NOT NULL REFERENCES hosts(id),
  address_id INTEGER NOT NULL REFERENCES addresses(id),
  minute INTEGER NOT NULL,
  sent INTEGER NOT NULL,
  received INTEGER NOT NULL,
  min_rtt_us INTEGER,
  max_rtt_us INTEGER,
  sum_rtt_us INTEGER NOT NULL,
  samples BLOB NOT NULL,
  UNIQUE(host_id, minute, address_id));
CREATE TABLE minutes(
  host_id INTEGER NOT NULL REFERENCES hosts(id),
  address_id INTEGER NOT NULL REFERENCES addresses(id),
  minute INTEGER NOT NULL,
  sent INTEGER NOT NULL,
  received INTEGER NOT NULL,
  min_rtt_us INTEGER,
  avg_rtt_us INTEGER,
  max_rtt_us INTEGER,
  PRIMARY KEY(host_id, minute, address_id)) WITHOUT ROWID;
CREATE TABLE hours(
  host_id INTEGER NOT NULL REFERENCES hosts(id),
  address_id INTEGER NOT NULL REFERENCES addresses(id),
  hour INTEGER NOT NULL,
  sent INTEGER NOT NULL,
  received INTEGER NOT NULL,
  min_rtt_us INTEGER,
  max_rtt_us INTEGER,
  sum_rtt_us INTEGER NOT NULL,
  PRIMARY KEY(host_id, hour, address_id)) WITHOUT ROWID;
CREATE TABLE state_changes(
  id INTEGER PRIMARY KEY,
  time_us INTEGER NOT NULL,
  host_id INTEGER NOT NULL REFERENCES hosts(id),
  old_state INTEGER NOT NULL REFERENCES state_names(code),
  new_state INTEGER NOT NULL REFERENCES state_names(code),
  reason TEXT NOT NULL);
CREATE INDEX state_changes_time ON state_changes(time_us);
CREATE TABLE watched_hosts(
  position INTEGER PRIMARY KEY,
  host TEXT NOT NULL UNIQUE,
  interval_ms INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  ttl INTEGER NOT NULL,
  down_after INTEGER,
  degraded_loss_percent REAL,
  degraded_average_us INTEGER);
CREATE TABLE settings(key TEXT PRIMARY KEY, value NOT NULL) WITHOUT ROWID;
)sql";

// The pieces of the upserts below, joined as literals: every table keeps its smallest and
// largest round trip the same way (a NULL is a minute or hour without a reply).
#define NELVAR_MIN_MAX_RTT                                                                                             \
    "  min_rtt_us = CASE WHEN min_rtt_us IS NULL THEN excluded.min_rtt_us "                                            \
    "                    WHEN excluded.min_rtt_us IS NULL THEN min_rtt_us "                                            \
    "                    ELSE min(min_rtt_us, excluded.min_rtt_us) END, "                                              \
    "  max_rtt_us = CASE WHEN max_rtt_us IS NULL THEN excluded.max_rtt_us "                                            \
    "                    WHEN excluded.max_rtt_us IS NULL THEN max_rtt_us "                                            \
    "                    ELSE max(max_rtt_us, excluded.max_rtt_us) END"
// In the SET list of an upsert, a plain column name reads the row as it was before the update. The
// average can therefore use the old received count although this piece changes it in the same
// statement.
#define NELVAR_COUNTS "  sent = sent + excluded.sent, received = received + excluded.received, "
// Adds to a minute's figures; the average is weighted by the replies on both sides.
#define NELVAR_MINUTE_SUMS                                                                                             \
    "ON CONFLICT(host_id, minute, address_id) DO UPDATE SET "                                                          \
    "  avg_rtt_us = CASE WHEN received + excluded.received = 0 THEN NULL "                                             \
    "                    ELSE (coalesce(avg_rtt_us, 0) * received + coalesce(excluded.avg_rtt_us, 0) * "               \
    "excluded.received) / (received + excluded.received) END, " NELVAR_COUNTS NELVAR_MIN_MAX_RTT
// Adds to an hour's totals (the values, or a SELECT ... WHERE before it).
#define NELVAR_HOUR_SUMS                                                                                               \
    "ON CONFLICT(host_id, hour, address_id) DO UPDATE SET " NELVAR_COUNTS NELVAR_MIN_MAX_RTT                           \
    ", sum_rtt_us = sum_rtt_us + excluded.sum_rtt_us"

// Each record in a block stands on its own, with its time counted from the start of the minute, so
// a later batch for the same minute is joined by appending its bytes. The || operator yields text,
// hence the cast back to BLOB. The nine placeholders follow the order of BindAll in
// WriteBatchLocked.
const char* const UPSERT_BLOCK =
    "INSERT INTO sample_blocks(host_id, address_id, minute, sent, received, min_rtt_us, max_rtt_us, sum_rtt_us, "
    "samples) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(host_id, minute, address_id) DO UPDATE SET " NELVAR_COUNTS NELVAR_MIN_MAX_RTT
    ", sum_rtt_us = sum_rtt_us + excluded.sum_rtt_us, samples = CAST(samples || excluded.samples AS BLOB)";
// The average is weighted when a minute is already there: 10 replies at 200 us and 30 more at 400
// us give (2000 + 12000) / 40 = 350 us. Writing the same figures twice counts them twice.
const char* const UPSERT_MINUTE =
    "INSERT INTO minutes(host_id, address_id, minute, sent, received, min_rtt_us, avg_rtt_us, max_rtt_us) "
    "VALUES(?, ?, ?, ?, ?, ?, ?, ?) " NELVAR_MINUTE_SUMS;
// Blocks of one host before the cutoff minute become per-minute figures.
const char* const THIN_BLOCKS =
    "INSERT INTO minutes(host_id, address_id, minute, sent, received, min_rtt_us, avg_rtt_us, max_rtt_us) "
    "SELECT host_id, address_id, minute, sent, received, min_rtt_us, "
    "CASE WHEN received > 0 THEN (sum_rtt_us + received / 2) / received END, max_rtt_us "
    "FROM sample_blocks WHERE host_id = ?1 AND minute < ?2 AND true " NELVAR_MINUTE_SUMS;
// Hours carry the sum instead of an average, so adding to a row loses nothing to rounding.
const char* const UPSERT_HOUR =
    "INSERT INTO hours(host_id, address_id, hour, sent, received, min_rtt_us, max_rtt_us, sum_rtt_us) "
    "VALUES(?, ?, ?, ?, ?, ?, ?, ?) " NELVAR_HOUR_SUMS;
// The hours of one host's blocks before the cutoff minute, as thinning moves them.
const char* const THIN_HOURS =
    "INSERT INTO hours(host_id, address_id, hour, sent, received, min_rtt_us, max_rtt_us, sum_rtt_us) "
    "SELECT host_id, address_id, minute / 60, sum(sent), sum(received), min(min_rtt_us), max(max_rtt_us), "
    "sum(sum_rtt_us) FROM sample_blocks WHERE host_id = ?1 AND minute < ?2 GROUP BY minute / 60, "
    "address_id " NELVAR_HOUR_SUMS;
#undef NELVAR_HOUR_SUMS
#undef NELVAR_MINUTE_SUMS
#undef NELVAR_COUNTS
#undef NELVAR_MIN_MAX_RTT

// Divides rounding down, where C++ rounds toward zero; `by` must be positive. Times before 1970
// need this: -1 us belongs to minute -1, while plain division would put it in minute 0 together
// with the minute after the epoch.
int64_t FloorDiv(int64_t value, int64_t by)
{
    int64_t quotient = value / by;
    // The remainder is negative just when the value is negative and no exact multiple, which is
    // when the quotient was rounded up.
    return (value % by < 0) ? quotient - 1 : quotient;
}

// Writes seven bits a byte, lowest first, with the top bit set on each byte but the last. 300
// becomes AC 02: the low seven bits 2C with the top bit set, then 300 >> 7 = 2.
void PutVarint(std::string& out, uint64_t value)
{
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    // The closing byte is below 0x80. Zero skips the loop and still takes one byte.
    out.push_back(static_cast<char>(value));
}

// Reads what PutVarint wrote and moves `at` past it. On false, `at` has moved and `value` may hold
// part of a number, so the caller must give up on the block.
bool GetVarint(const unsigned char*& at, const unsigned char* end, uint64_t& value)
{
    value = 0;
    // Shifts run from 0 to 63, so at most ten bytes are read, enough for 64 bits. Running out of
    // bytes or finding no closing byte among the ten gives false.
    for (int shift = 0; at < end && shift < 64; shift += 7) {
        unsigned char byte = *at++;
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

// Bytes bound as a BLOB rather than as text.
struct Blob {
    // Only a reference: the string must live until Bind returns, by which time SQLite has its own
    // copy.
    const std::string& bytes;
};

// A prepared statement, finalized when it goes.
class Statement {
public:
    // A failed prepare leaves the pointer null, which Ok() reports; the reason stays in the
    // connection's error message until its next call.
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement, nullptr); }
    // Finalizing a null statement does nothing, so one that failed to prepare needs no special
    // case.
    ~Statement() { sqlite3_finalize(statement); }
    // A copy would finalize the same statement a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool Ok() const { return statement != nullptr; }
    sqlite3_stmt* operator*() const { return statement; }
    // sqlite3_reset keeps the old bindings, so they are cleared as well and a parameter left
    // unbound becomes NULL. SaveWatchList relies on this for hosts without thresholds of their
    // own.
    void Reset()
    {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
    // Callers cast smaller integers to int64_t first: a plain int converts equally well to this
    // overload and to the double one, and the call would not compile.
    void Bind(int index, int64_t value) { sqlite3_bind_int64(statement, index, value); }
    void BindOptional(int index, std::optional<int64_t> value)
    {
        if (value)
            sqlite3_bind_int64(statement, index, *value);
        else
            sqlite3_bind_null(statement, index);
    }
    void Bind(int index, double value) { sqlite3_bind_double(statement, index, value); }
    void Bind(int index, const std::string& text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text during the call, so a temporary string may
        // be gone by the time of Step.
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void BindBlob(int index, const std::string& bytes)
    {
        sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
    // These two overloads let BindAll pick blob or nullable integer by the argument's type alone.
    void Bind(int index, const Blob& blob) { BindBlob(index, blob.bytes); }
    void Bind(int index, std::optional<int64_t> value) { BindOptional(index, value); }
    // The values to ?1, ?2, ... in their order; an empty optional binds NULL.
    template <typename... Values>
    void BindAll(const Values&... values)
    {
        // A fold over the comma operator runs from left to right, so the index grows in the order
        // of the arguments.
        int index = 0;
        (Bind(++index, values), ...);
    }
    int Step() { return sqlite3_step(statement); }
    // A NULL column reads as 0. Where that matters, callers look at the received count or at
    // Null() first.
    int64_t Int(int column) const { return sqlite3_column_int64(statement, column); }
    bool Null(int column) const { return sqlite3_column_type(statement, column) == SQLITE_NULL; }
    std::string Text(int column) const
    {
        // The text is fetched before its length, so that sqlite3_column_bytes counts the bytes of
        // this UTF-8 form. Using the length keeps text with a zero byte whole, and NULL becomes an
        // empty string.
        const auto* text = sqlite3_column_text(statement, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                    : std::string();
    }

private:
    sqlite3_stmt* statement = nullptr;
};

// Must be called before any further use of the connection, ROLLBACK included, as that replaces the
// message.
std::string Failure(sqlite3* db, const std::string& what)
{
    return what + ": " + sqlite3_errmsg(db);
}

// Runs SQL without parameters or wanted rows, several statements if need be. `error` is written on
// failure and left alone on success.
bool Exec(sqlite3* db, const char* sql, std::string& error)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    // SQLite may fail without giving a message of its own, for instance when out of memory; the
    // connection's text then serves.
    error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
}

bool PragmaInt(sqlite3* db, const char* sql, int64_t& value)
{
    Statement statement(db, sql);
    if (!statement.Ok() || statement.Step() != SQLITE_ROW)
        return false;
    value = statement.Int(0);
    return true;
}

// mkdir -p with the mode XDG wants for data folders.
bool MakeFolders(const std::string& path, std::string& error)
{
    // Starts at index 1 to pass over the root's slash and makes a folder for each later slash;
    // what follows the last one is the file's name. "/a/b/c.sqlite" makes "/a" and then "/a/b".
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
#ifdef _WIN32
        int made = _mkdir(folder.c_str());  // the folder inherits its parent's access rights
#else
        int made = mkdir(folder.c_str(), 0700);
#endif
        // A folder that is already there is fine, also when another process made it a moment ago.
        if (made != 0 && errno != EEXIST) {
            error = "cannot create the folder " + folder + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// One group of requests written as one block.
struct BlockKey {
    int64_t hostId;
    int64_t addressId;
    // The minute since the epoch, rounded down by FloorDiv.
    int64_t minute;
    // The same column order as the UNIQUE key of sample_blocks, so a map of blocks is written in
    // the order of that index.
    bool operator<(const BlockKey& other) const
    {
        return std::tie(hostId, minute, addressId) < std::tie(other.hostId, other.minute, other.addressId);
    }
};
// The totals of a group beside its encoded records. minUs and maxUs are set once a reply has been
// counted and stay empty otherwise, which the upserts store as NULL.
struct Block {
    int64_t sent = 0;
    int64_t received = 0;
    std::optional<int64_t> minUs;
    std::optional<int64_t> maxUs;
    int64_t sumUs = 0;
    // Stays empty where the struct sums hours, as that table has no blob.
    std::string bytes;
};

// Appends one record: the time's offset in the minute as a varint, a code byte, and the round trip
// as a varint if there is one. A request 300 us into the minute with a round trip of 5 us becomes
// AC 02, its code with the top bit set, 05. DecodeBlock must read the same layout.
void AddToBlock(Block& block, const HistorySample& sample, int64_t minute)
{
    ++block.sent;
    // `minute` must be the floor of the sample's own time. The offset is then 0 to 59,999,999 and
    // takes four bytes at most; a negative one would turn into a huge unsigned number.
    PutVarint(block.bytes, static_cast<uint64_t>(sample.timeUs - minute * MINUTE_US));
    // The code shares its byte with HAS_RTT and must stay below 0x80. These numbers are kept in
    // files, so an outcome may not change its number once written.
    auto code = static_cast<uint8_t>(sample.outcome);
    if (sample.rttUs && *sample.rttUs >= 0) {
        block.bytes.push_back(static_cast<char>(code | HAS_RTT));
        PutVarint(block.bytes, static_cast<uint64_t>(*sample.rttUs));
    } else {
        block.bytes.push_back(static_cast<char>(code));
    }
    // A round trip that came with another outcome stays in the record but out of the totals, which
    // are about replies from the target. Timeline applies the same test to decoded samples.
    if (Reached(sample.outcome) && sample.rttUs) {
        int64_t rtt = *sample.rttUs;
        ++block.received;
        block.sumUs += rtt;
        block.minUs = block.minUs ? std::min(*block.minUs, rtt) : rtt;
        block.maxUs = block.maxUs ? std::max(*block.maxUs, rtt) : rtt;
    }
}

// Host and address are missing here because they belong to the block's row and hold for each of
// its records.
struct StoredSample {
    int64_t timeUs;
    Outcome outcome;
    std::optional<int64_t> rttUs;
};

// The requests of one block; stops at the first damaged byte.
void DecodeBlock(const void* data, int size, int64_t minute, std::vector<StoredSample>& out)
{
    // SQLite hands out a null pointer with size 0 for an empty blob; the loop then does not run.
    const auto* at = static_cast<const unsigned char*>(data);
    const unsigned char* end = at + size;
    while (at < end) {
        uint64_t offset = 0;
        // An offset with no code byte after it is a record cut short.
        if (!GetVarint(at, end, offset) || at >= end)
            return;
        uint8_t code = *at++;
        std::optional<int64_t> rtt;
        if (code & HAS_RTT) {
            uint64_t value = 0;
            if (!GetVarint(at, end, value))
                return;
            rtt = static_cast<int64_t>(value);
        }
        // The flag is masked off before the lookup. An unknown code ends the block, since the
        // bytes after it cannot be trusted to start a record; samples decoded before it stay in
        // `out`.
        auto outcome = OutcomeFromCode(code & ~HAS_RTT);
        if (!outcome)
            return;
        // Adds to `out` without clearing it, so callers that reuse the vector clear it between
        // blocks.
        out.push_back({minute * MINUTE_US + static_cast<int64_t>(offset), *outcome, rtt});
    }
}

// Escapes quotes, backslashes and control characters. Bytes from 0x80 up pass through unchanged,
// so UTF-8 text stays UTF-8.
void AppendJsonString(std::string& out, const std::string& text)
{
    out.push_back('"');
    // Unsigned on purpose of the test below: as a signed char, a UTF-8 byte would be negative,
    // count as less than 0x20 and be escaped.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
}

// Text with a comma, quote or line break is put in quotes and its own quotes are doubled: a"b,c
// becomes "a""b,c". Other text is returned as it is.
std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted.push_back('"');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

}  // namespace

// One SQLite handle and what is known about its file. The id caches are filled by WriteBatchLocked
// on the writer's connection, so they are guarded by writeLock.
struct HistoryStore::Connection {
    sqlite3* db = nullptr;
    // Ids of names known to be in the file (committed).
    std::unordered_map<std::string, int64_t> hostIds;
    // No statement here deletes from hosts or addresses, so a cached id stays right for as long as
    // the connection lives.
    std::unordered_map<std::string, int64_t> addressIds;
    // Closing a null handle does nothing. SQLite usually gives a handle even when opening fails,
    // and that one has to be closed too.
    ~Connection() { sqlite3_close_v2(db); }
};

// Picks the data folder from the two given values, which lets it run without touching the
// environment. With home "/home/u" and no XDG folder the result is
// "/home/u/.local/share/nelvar/history.sqlite".
std::string DefaultHistoryPath(const char* xdgDataHome, const char* home)
{
    std::string base;
    // The XDG rules say to ignore a relative path, so anything not starting with a slash, the
    // empty string included, falls back to the home folder.
    if (xdgDataHome && xdgDataHome[0] == '/')
        base = xdgDataHome;
    else
        base = std::string(home ? home : "") + "/.local/share";
    return base + "/nelvar/history.sqlite";
}

std::string DefaultHistoryPath()
{
    return DefaultHistoryPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

// Formats a time in UTC with six decimals. -1 us gives 1969-12-31T23:59:59.999999Z: FloorDiv
// yields second -1, which leaves 999,999 us.
std::string Rfc3339(int64_t timeUs)
{
    int64_t seconds = FloorDiv(timeUs, 1'000'000);
    // Between 0 and 999,999 even for times before 1970, because the seconds were rounded down; the
    // format would otherwise show a minus sign.
    auto micros = static_cast<long>(timeUs - seconds * 1'000'000);
    auto whole = static_cast<time_t>(seconds);
    std::tm parts{};
#ifdef _WIN32
    // Microsoft's gmtime_s takes the result first, the reverse of gmtime_r.
    gmtime_s(&parts, &whole);
#else
    gmtime_r(&whole, &parts);
#endif
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, micros);
    return text;
}

// The fields must stay in the order of CSV_HEADER, which ExportCsv writes first. A request without
// a round trip leaves the last field empty, so 0 remains a real value.
std::string CsvLine(const HistorySample& sample)
{
    std::string line = Rfc3339(sample.timeUs) + "," + CsvField(sample.host) + "," + CsvField(sample.address) + "," +
                       OutcomeName(sample.outcome) + ",";
    if (sample.rttUs)
        line += std::to_string(*sample.rttUs);
    return line + "\r\n";
}

// One object a line. Line breaks inside names are escaped, so the newline at the end is the only
// one and a reader can split on it.
std::string JsonLine(const HistorySample& sample)
{
    std::string line = "{\"time\":\"" + Rfc3339(sample.timeUs) + "\",\"host\":";
    AppendJsonString(line, sample.host);
    line += ",\"address\":";
    AppendJsonString(line, sample.address);
    line += ",\"outcome\":\"";
    // Goes in without escaping, so the names of outcomes must hold no quotes or backslashes.
    line += OutcomeName(sample.outcome);
    line += "\",\"rtt_us\":";
    line += sample.rttUs ? std::to_string(*sample.rttUs) : "null";
    return line + "}\n";
}

// Touches no file; the work that can fail is in Start.
HistoryStore::HistoryStore(HistoryOptions settings) : options(std::move(settings)) {}

std::unique_ptr<HistoryStore> HistoryStore::Open(HistoryOptions options, std::string& error)
{
    if (options.path.empty())
        options.path = DefaultHistoryPath();
    std::unique_ptr<HistoryStore> store(new HistoryStore(std::move(options)));
    // A store that did not start is destroyed here. Its destructor copes with a missing thread,
    // and the connections made so far close themselves.
    if (!store->Start(error))
        return nullptr;
    return store;
}

// Checks an existing file read-only, opens the writer, creates the schema if the file is new,
// opens the reader and starts the thread, in that order. On false `error` is set and the thread
// was not started.
bool HistoryStore::Start(std::string& error)
{
    const std::string& path = options.path;
    auto refuse = [&](const std::string& why) {
        error = "The history file " + path + " " + why + "; it is left as it is.";
        return false;
    };
    // Look before writing anything: switching to WAL alone would change the file's header.
    struct stat info {};
    // A missing file and an empty one both count as new, and only their folders are seen to here.
    if (stat(path.c_str(), &info) == 0 && info.st_size > 0) {
        sqlite3* db = nullptr;
        int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        // Owns the handle, so it is closed on each return below and, when the file is accepted,
        // before the writer opens it.
        Connection look;
        look.db = db;
        if (opened != SQLITE_OK)
            return refuse("cannot be read (" + std::string(db ? sqlite3_errmsg(db) : "out of memory") + ")");
        sqlite3_busy_timeout(db, options.busyTimeoutMs);
        int64_t application = 0;
        int64_t version = 0;
        int64_t tables = 0;
        // SQLite does not read the file when opening it, so a file that is no database shows
        // itself at the first of these queries.
        if (!PragmaInt(db, "PRAGMA application_id", application) || !PragmaInt(db, "PRAGMA user_version", version) ||
            !PragmaInt(db, "SELECT count(*) FROM sqlite_schema", tables))
            return refuse("is not a Nelvar history (" + std::string(sqlite3_errmsg(db)) + ")");
        // Accepts a file with this program's id, or a database without id and without tables. A
        // database with id 0 and three tables belongs to something else and is refused.
        if (application != APPLICATION_ID && (application != 0 || tables > 0))
            return refuse("is not a Nelvar history");
        // Tables of a later schema may mean something else, so they are not even opened for
        // writing.
        if (version > SCHEMA_VERSION)
            return refuse("was written by a newer Nelvar (history schema version " + std::to_string(version) +
                          "; this one reads up to version " + std::to_string(SCHEMA_VERSION) + ")");
    } else if (!MakeFolders(path, error)) {
        return false;
    }

    // The connection is stored before opening is tried, so that the message can be read from its
    // handle on failure and the handle is closed later.
    auto connect = [&](std::unique_ptr<Connection>& connection) {
        connection = std::make_unique<Connection>();
        if (sqlite3_open_v2(path.c_str(), &connection->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK) {
            error = "Cannot open the history file " + path + ": " + sqlite3_errmsg(connection->db);
            return false;
        }
        // SQLite then waits up to this long for another process's lock before it reports the file
        // as busy.
        sqlite3_busy_timeout(connection->db, options.busyTimeoutMs);
        return true;
    };
    if (!connect(writer))
        return false;
    sqlite3* db = writer->db;
    std::string why;
    // WAL: readers never wait for the writer, a crash loses at most the open transaction,
    // and a second Nelvar can share the file. NORMAL: no fsync per commit in WAL mode.
    {
        Statement mode(db, "PRAGMA journal_mode=WAL");
        if (!mode.Ok() || mode.Step() != SQLITE_ROW || mode.Text(0) != "wal") {
            error = "Cannot use the history file " + path + " in WAL mode: " + sqlite3_errmsg(db);
            return false;
        }
    }
    // IMMEDIATE takes the write lock before the version is read. When two processes start on a new
    // file, one creates the tables while the other waits and then finds them made.
    if (!Exec(db, "PRAGMA synchronous=NORMAL", why) || !Exec(db, "BEGIN IMMEDIATE", why)) {
        error = "Cannot use the history file " + path + ": " + why;
        return false;
    }
    int64_t version = 0;
    int64_t tables = 0;
    // Read again under the lock, since another process may have changed the file after the first
    // look.
    PragmaInt(db, "PRAGMA user_version", version);
    PragmaInt(db, "SELECT count(*) FROM sqlite_schema", tables);
    // Version 0 is a new file only if it has no tables; with tables it was not created here.
    if (version > SCHEMA_VERSION || (version == 0 && tables > 0)) {
        Exec(db, "ROLLBACK", why);
        return refuse(version > SCHEMA_VERSION ? "was written by a newer Nelvar" : "is not a Nelvar history");
    }
    if (version == 0) {
        bool made = Exec(db, SCHEMA, why);
        {
            // The codes' names go into the file, so plain SQL can turn stored numbers into words.
            // The reads here use OutcomeFromCode and StateFromCode instead.
            Statement names(db, "INSERT INTO outcome_names(code, name) VALUES(?, ?)");
            for (int code = 0; made && code < OUTCOME_COUNT; ++code) {
                // Needed before each new binding, as SQLite refuses to bind to a statement that
                // has been stepped and not reset.
                names.Reset();
                names.BindAll(static_cast<int64_t>(code), std::string(OutcomeName(static_cast<Outcome>(code))));
                made = names.Step() == SQLITE_DONE;
            }
            Statement states(db, "INSERT INTO state_names(code, name) VALUES(?, ?)");
            for (int code = 0; made && code < HOST_STATE_COUNT; ++code) {
                states.Reset();
                states.BindAll(static_cast<int64_t>(code), std::string(StateName(static_cast<HostState>(code))));
                made = states.Step() == SQLITE_DONE;
            }
        }
        std::string stamp = "PRAGMA application_id=" + std::to_string(APPLICATION_ID) +
                            "; PRAGMA user_version=" + std::to_string(SCHEMA_VERSION);
        made = made && Exec(db, stamp.c_str(), why);
        if (!made) {
            // `why` is empty when one of the inserts failed, as only Exec fills it; the connection
            // still holds the message. It is read before the ROLLBACK.
            error = "Cannot create the history file " + path + ": " + (why.empty() ? sqlite3_errmsg(db) : why);
            Exec(db, "ROLLBACK", why);
            return false;
        }
    }
    // Also ends the transaction for an existing file, where nothing was written.
    if (!Exec(db, "COMMIT", why)) {
        error = "Cannot use the history file " + path + ": " + why;
        Exec(db, "ROLLBACK", why);
        return false;
    }
    // A connection of its own lets reads work on a WAL snapshot while a batch is being written. It
    // is opened after the commit, when the tables are there.
    if (!connect(reader))
        return false;
    // Started last, because WriterLoop uses the writer at once and no step after this can fail.
    thread = std::thread([this] { WriterLoop(); });
    return true;
}

// Asks for one last round, in which WriterLoop tries to write what is still queued, and waits for
// it. No other thread may use the store any more.
HistoryStore::~HistoryStore()
{
    {
        std::lock_guard<std::mutex> hold(queueLock);
        // Set under the lock, so the writer cannot test it, miss the change and then sleep through
        // the wake-up.
        stopping = true;
    }
    wake.notify_all();
    // There is no thread to join when Start gave up early.
    if (thread.joinable())
        thread.join();
}

// Wall-clock time in microseconds since the epoch, comparable with the samples' timeUs. WriterLoop
// calls this while holding queueLock, so a clock given in the options must not call back into the
// store.
int64_t HistoryStore::Now() const
{
    if (options.clock)
        return options.clock();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Appends and returns without touching the disk. It does not wake the writer, so a sample can wait
// up to a flush period before it is written.
void HistoryStore::Record(HistorySample sample)
{
    std::lock_guard<std::mutex> hold(queueLock);
    queuedSamples.push_back(std::move(sample));
    // Counts samples and changes together since the start. Its distance to `through` is what has
    // not been dealt with yet.
    ++enqueued;
}

void HistoryStore::RecordChange(StateChange change)
{
    std::lock_guard<std::mutex> hold(queueLock);
    queuedChanges.push_back(std::move(change));
    ++enqueued;
}

// Waits until what was queued before the call has been dealt with. With 12 enqueued and 9 through,
// it waits for 12 and ignores later arrivals. It returns false if a write failed meanwhile or the
// writer ended first. Dropped samples count as dealt with.
bool HistoryStore::Flush()
{
    std::unique_lock<std::mutex> hold(queueLock);
    uint64_t target = enqueued;
    // Compared with the count at the start, so that a failure from before this call does not end
    // the wait.
    uint64_t failures = failedAttempts;
    // Stays set if the writer is busy now, and so makes its next wait return at once.
    flushWanted = true;
    wake.notify_all();
    progress.wait(hold, [&] { return through >= target || failedAttempts > failures || writerDone; });
    return through >= target;
}

HistoryStatus HistoryStore::Status() const
{
    std::lock_guard<std::mutex> hold(queueLock);
    HistoryStatus now = status;
    // Includes what the writer has taken from the queue but not yet written, which the queues' own
    // sizes would miss.
    now.queued = static_cast<size_t>(enqueued - through);
    return now;
}

// The callback runs on the writer's thread. SetState calls a copy outside the lock, so an old
// callback may still be running when this returns.
void HistoryStore::SetStatusNotice(std::function<void(const HistoryStatus&)> callback)
{
    std::lock_guard<std::mutex> hold(queueLock);
    notice = std::move(callback);
}

// Updates the status and tells the listener only if state or message changed, so repeated good
// writes stay quiet. Must be called without queueLock held.
void HistoryStore::SetState(HistoryState state, const std::string& message)
{
    std::function<void(const HistoryStatus&)> call;
    HistoryStatus copy;
    {
        std::lock_guard<std::mutex> hold(queueLock);
        bool changed = status.state != state || status.message != message;
        status.state = state;
        status.message = message;
        if (!changed || !notice)
            return;
        call = notice;
        copy = status;
        copy.queued = static_cast<size_t>(enqueued - through);
    }
    // Called after the lock is released, so the callback may use Status() or Record().
    call(copy);
}

// Each round waits, takes the queues, tries to write them as one batch, and thins if that is due.
// A failed batch is kept and tried again together with newer entries. queueLock is held briefly
// and not during disk work, so Record does not wait for SQLite.
void HistoryStore::WriterLoop()
{
    std::vector<HistorySample> samples;  // taken from the queue, not yet written
    std::vector<StateChange> changes;
    int64_t nextThinUs = 0;  // thin at once
    for (;;) {
        bool last = false;
        {
            std::unique_lock<std::mutex> hold(queueLock);
            // A period after the last round; Flush() and the close wake it sooner.
            auto due = std::chrono::steady_clock::now() + std::chrono::microseconds(options.flushPeriodUs);
            // The condition is tested before sleeping too, so a Flush or close that came during
            // the last round is not missed.
            wake.wait_until(hold, due, [&] { return stopping || flushWanted; });
            // Cleared under the same lock that covers taking the queues: a Flush that comes later
            // sets it again and gets a round of its own.
            flushWanted = false;
            // Remembered for this round, which still writes what it takes before the loop ends.
            last = stopping;
            // Goes behind what a failed round left over, so the vector stays in order of arrival,
            // oldest first.
            std::move(queuedSamples.begin(), queuedSamples.end(), std::back_inserter(samples));
            std::move(queuedChanges.begin(), queuedChanges.end(), std::back_inserter(changes));
            queuedSamples.clear();
            queuedChanges.clear();
            // While writes fail the oldest requests go first; changes are few and kept.
            if (samples.size() > options.queueLimit) {
                // With a limit of 1000 and 1200 samples held, the first 200 are dropped.
                size_t excess = samples.size() - options.queueLimit;
                samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(excess));
                status.dropped += excess;
                // Dropped samples count as dealt with; otherwise Flush would wait for them and
                // Status would report them as queued for good.
                through += excess;
            }
        }
        if (!samples.empty() || !changes.empty()) {
            std::string error;
            int code = SQLITE_OK;
            bool ok = false;
            {
                std::lock_guard<std::mutex> hold(writeLock);
                ok = WriteBatchLocked(samples, changes, error, code);
            }
            if (ok) {
                {
                    std::lock_guard<std::mutex> hold(queueLock);
                    // Has to come before the vectors are cleared, as their sizes are the count.
                    through += samples.size() + changes.size();
                    status.written += samples.size() + changes.size();
                    status.lastWriteUs = Now();
                }
                samples.clear();
                changes.clear();
                SetState(HistoryState::RECORDING, "");
            } else {
                // A full disk and a locked file get plain words; other failures show the text from
                // WriteBatchLocked.
                std::string why = code == SQLITE_FULL                              ? "the disk is full"
                                  : (code == SQLITE_BUSY || code == SQLITE_LOCKED) ? "the file is in use"
                                                                                   : error;
                {
                    std::lock_guard<std::mutex> hold(queueLock);
                    // Releases a waiting Flush with false instead of holding it through the
                    // retries.
                    ++failedAttempts;
                }
                SetState(HistoryState::PAUSED, std::string(HISTORY_PAUSED) + ": " + why);
            }
        }
        // Left out of the last round, so closing the store does not wait for thinning.
        if (!last && Now() >= nextThinUs) {
            std::string error;
            std::lock_guard<std::mutex> hold(writeLock);
            ThinLocked(error);  // a failure waits for the next round
            // Moved on after a failure as well, which keeps a lasting error from starting a new
            // attempt each round.
            nextThinUs = Now() + options.thinPeriodUs;
        }
        // Sent once a round, after `through` or failedAttempts changed, for the callers waiting in
        // Flush.
        progress.notify_all();
        if (last)
            break;
    }
    std::lock_guard<std::mutex> hold(queueLock);
    // Frees a Flush whose target can no longer be reached.
    writerDone = true;
    progress.notify_all();
}

// Writes a batch in one transaction; the caller must hold writeLock. Either the whole batch is
// committed or none of it, so WriterLoop can pass the same entries again without storing them
// twice.
bool HistoryStore::WriteBatchLocked(const std::vector<HistorySample>& samples, const std::vector<StateChange>& changes,
                                    std::string& error, int& code)
{
    sqlite3* db = writer->db;
    auto fail = [&](const std::string& what) {
        // Code and message are read first, because the ROLLBACK below replaces them.
        code = sqlite3_errcode(db);
        error = Failure(db, what);
        std::string ignored;
        Exec(db, "ROLLBACK", ignored);
        return false;
    };
    // Takes the write lock at the start, so a busy file shows here, where there is nothing to roll
    // back.
    if (!Exec(db, "BEGIN IMMEDIATE", error)) {
        code = sqlite3_errcode(db);
        return false;
    }
    // Names new to the file; known to the cache only once committed.
    std::unordered_map<std::string, int64_t> newHosts;
    // Kept apart from the connection's cache: after a rollback these ids are not in the file, and
    // a cached one would point later samples at a missing row.
    std::unordered_map<std::string, int64_t> newAddresses;
    // The name may be in the file from an earlier run or another process. The insert then does
    // nothing, and the SELECT finds the id in both cases.
    Statement insertHost(db, "INSERT INTO hosts(name) VALUES(?) ON CONFLICT(name) DO NOTHING");
    Statement findHost(db, "SELECT id FROM hosts WHERE name = ?");
    Statement insertAddress(db, "INSERT INTO addresses(text) VALUES(?) ON CONFLICT(text) DO NOTHING");
    Statement findAddress(db, "SELECT id FROM addresses WHERE text = ?");
    // Looks in the committed cache, then among this batch's new names, and last in the file,
    // adding the name if needed. Returns -1 on failure, also if a statement did not prepare, since
    // its Step then reports an error.
    auto idOf = [&](const std::string& name, std::unordered_map<std::string, int64_t>& known,
                    std::unordered_map<std::string, int64_t>& fresh, Statement& insert, Statement& find) -> int64_t {
        auto cached = known.find(name);
        if (cached != known.end())
            return cached->second;
        auto added = fresh.find(name);
        if (added != fresh.end())
            return added->second;
        insert.Reset();
        insert.Bind(1, name);
        if (insert.Step() != SQLITE_DONE)
            return -1;
        find.Reset();
        find.Bind(1, name);
        if (find.Step() != SQLITE_ROW)
            return -1;
        int64_t id = find.Int(0);
        fresh.emplace(name, id);
        return id;
    };

    // Many samples become few rows: 120 requests to one address spread over two minutes are two
    // blocks, and so two upserts.
    std::map<BlockKey, Block> blocks;
    for (const HistorySample& sample : samples) {
        int64_t host = idOf(sample.host, writer->hostIds, newHosts, insertHost, findHost);
        int64_t address = idOf(sample.address, writer->addressIds, newAddresses, insertAddress, findAddress);
        if (host < 0 || address < 0)
            return fail("cannot name a host or an address");
        // A sample at 125 s goes to minute 2 with an offset of 5,000,000 us.
        int64_t minute = FloorDiv(sample.timeUs, MINUTE_US);
        AddToBlock(blocks[BlockKey{host, address, minute}], sample, minute);
    }
    // Merges with a block that an earlier batch wrote for the same minute.
    Statement upsert(db, UPSERT_BLOCK);
    if (!upsert.Ok())
        return fail("cannot write requests");
    for (const auto& [key, block] : blocks) {
        upsert.Reset();
        upsert.BindAll(key.hostId, key.addressId, key.minute, block.sent, block.received, block.minUs, block.maxUs,
                       block.sumUs, Blob{block.bytes});
        if (upsert.Step() != SQLITE_DONE)
            return fail("cannot write requests");
    }
    Statement change(db, "INSERT INTO state_changes(time_us, host_id, old_state, new_state, reason) "
                         "VALUES(?, ?, ?, ?, ?)");
    for (const StateChange& one : changes) {
        // A change can name a host that has no samples yet, so it goes through the same lookup and
        // may add the host.
        int64_t host = idOf(one.host, writer->hostIds, newHosts, insertHost, findHost);
        if (host < 0)
            return fail("cannot name a host");
        change.Reset();
        change.BindAll(one.timeUs, host, static_cast<int64_t>(one.from), static_cast<int64_t>(one.to), one.reason);
        if (change.Step() != SQLITE_DONE)
            return fail("cannot write a change of state");
    }
    // The commit itself can fail, for example on a full disk, and the transaction is then rolled
    // back like the others.
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("cannot commit");
    // Only now are the new ids certain to be in the file.
    writer->hostIds.insert(newHosts.begin(), newHosts.end());
    writer->addressIds.insert(newAddresses.begin(), newAddresses.end());
    return true;
}

// Writes on the caller's thread, past the queue, and waits for a batch or thinning in progress.
// The counters and the status are not touched.
bool HistoryStore::WriteNow(const std::vector<HistorySample>& samples, std::string& error)
{
    int code = SQLITE_OK;
    std::lock_guard<std::mutex> hold(writeLock);
    return WriteBatchLocked(samples, {}, error, code);
}

// Adds ready-made figures to minutes and hours as thinning does, in one transaction so that the
// two tables agree. They are added to rows already there and do not replace them.
bool HistoryStore::WriteMinutesNow(const std::vector<MinuteFigures>& minutes, std::string& error)
{
    std::lock_guard<std::mutex> hold(writeLock);
    sqlite3* db = writer->db;
    if (!Exec(db, "BEGIN IMMEDIATE", error))
        return false;
    auto fail = [&](const char* what) {
        error = Failure(db, what);
        std::string ignored;
        Exec(db, "ROLLBACK", ignored);
        return false;
    };
    Statement insertHost(db, "INSERT INTO hosts(name) VALUES(?) ON CONFLICT(name) DO NOTHING");
    Statement findHost(db, "SELECT id FROM hosts WHERE name = ?");
    Statement insertAddress(db, "INSERT INTO addresses(text) VALUES(?) ON CONFLICT(text) DO NOTHING");
    Statement findAddress(db, "SELECT id FROM addresses WHERE text = ?");
    // Local to the call and not the writer's cache, so a rollback leaves no stale ids behind.
    std::unordered_map<std::string, int64_t> hosts;
    std::unordered_map<std::string, int64_t> addresses;
    auto idOf = [](const std::string& name, std::unordered_map<std::string, int64_t>& known, Statement& insert,
                   Statement& find) -> int64_t {
        auto cached = known.find(name);
        if (cached != known.end())
            return cached->second;
        insert.Reset();
        insert.Bind(1, name);
        find.Reset();
        find.Bind(1, name);
        if (insert.Step() != SQLITE_DONE || find.Step() != SQLITE_ROW)
            return -1;
        return known[name] = find.Int(0);
    };
    Statement upsert(db, UPSERT_MINUTE);
    std::map<BlockKey, Block> hours;  // `minute` of the key holds the hour
    for (const MinuteFigures& minute : minutes) {
        int64_t host = idOf(minute.host, hosts, insertHost, findHost);
        int64_t address = idOf(minute.address, addresses, insertAddress, findAddress);
        if (host < 0 || address < 0 || !upsert.Ok())
            return fail("cannot write per-minute figures");
        // Without a reply the three round-trip columns become NULL, so a 0 does not pass for the
        // smallest round trip when rows are merged.
        bool any = minute.received > 0;
        upsert.Reset();
        upsert.BindAll(host, address, minute.minute, static_cast<int64_t>(minute.sent),
                       static_cast<int64_t>(minute.received), any ? std::optional<int64_t>(minute.minUs) : std::nullopt,
                       any ? std::optional<int64_t>(minute.averageUs) : std::nullopt,
                       any ? std::optional<int64_t>(minute.maxUs) : std::nullopt);
        if (upsert.Step() != SQLITE_DONE)
            return fail("cannot write per-minute figures");
        // Minute 125 counts toward hour 2. The figures are summed here first, so each hour and
        // address needs a single upsert.
        Block& hour = hours[BlockKey{host, address, FloorDiv(minute.minute, 60)}];
        hour.sent += minute.sent;
        if (any) {
            hour.received += minute.received;
            // Turns the average back into a sum, as hours stores sums: 4 replies at 250 us add
            // 1000. It is as exact as the rounded average allows.
            hour.sumUs += minute.averageUs * minute.received;
            hour.minUs = hour.minUs ? std::min(*hour.minUs, minute.minUs) : minute.minUs;
            hour.maxUs = hour.maxUs ? std::max(*hour.maxUs, minute.maxUs) : minute.maxUs;
        }
    }
    Statement upsertHour(db, UPSERT_HOUR);
    for (const auto& [key, hour] : hours) {
        upsertHour.Reset();
        upsertHour.BindAll(key.hostId, key.addressId, key.minute, hour.sent, hour.received, hour.minUs, hour.maxUs,
                           hour.sumUs);
        if (!upsertHour.Ok() || upsertHour.Step() != SQLITE_DONE)
            return fail("cannot write per-hour figures");
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("cannot commit");
    return true;
}

// Takes the lock for outside callers. WriterLoop already holds it and calls ThinLocked directly,
// as locking the same mutex twice would hang.
bool HistoryStore::Thin(std::string& error)
{
    std::lock_guard<std::mutex> hold(writeLock);
    return ThinLocked(error);
}

// Folds blocks past rawKeepUs into minutes and hours, then deletes minutes, hours and changes of
// state past minutesKeepUs. The caller must hold writeLock. Hosts finished before a failure stay
// thinned, and the next call goes on with the rest.
bool HistoryStore::ThinLocked(std::string& error)
{
    sqlite3* db = writer->db;
    int64_t now = Now();
    // Rows below the cutoff minute are moved. If the moment falls at 125 s the cutoff is 2, so
    // minutes 0 and 1 go, and minute 2, which is partly younger, stays.
    int64_t rawCutoff = FloorDiv(now - options.rawKeepUs, MINUTE_US);
    int64_t minuteCutoff = FloorDiv(now - options.minutesKeepUs, MINUTE_US);
    std::vector<int64_t> hosts;
    {
        // The ids are collected first and the statement finalized, so no read is open across the
        // transactions below.
        Statement list(db, "SELECT id FROM hosts");
        while (list.Ok() && list.Step() == SQLITE_ROW)
            hosts.push_back(list.Int(0));
    }
    // One host a transaction: a second Nelvar on the file never waits long.
    for (int64_t host : hosts) {
        if (!Exec(db, "BEGIN IMMEDIATE", error))
            return false;
        // Both copies read sample_blocks and must run before the delete. Sharing one transaction
        // with it, a request is neither lost nor counted twice if a step fails.
        Statement move(db, THIN_BLOCKS);
        Statement moveHours(db, THIN_HOURS);
        Statement drop(db, "DELETE FROM sample_blocks WHERE host_id = ? AND minute < ?");
        Statement expire(db, "DELETE FROM minutes WHERE host_id = ? AND minute < ?");
        Statement expireHours(db, "DELETE FROM hours WHERE host_id = ? AND hour < ?");
        bool ok = move.Ok() && moveHours.Ok() && drop.Ok() && expire.Ok() && expireHours.Ok();
        if (ok) {
            for (Statement* statement : {&move, &moveHours, &drop}) {
                statement->Bind(1, host);
                statement->Bind(2, rawCutoff);
            }
            expire.BindAll(host, minuteCutoff);
            // The hour holding the cutoff is kept whole: with cutoff minute 125, minutes 120 to
            // 124 are deleted, while hour 2 still counts them.
            expireHours.BindAll(host, FloorDiv(minuteCutoff, 60));
            // Runs them in the listed order and stops at the first failure. A block older than
            // both cutoffs is moved and then expires within the same transaction.
            for (Statement* statement : {&move, &moveHours, &drop, &expire, &expireHours})
                ok = ok && statement->Step() == SQLITE_DONE;
        }
        if (!ok || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            error = Failure(db, "cannot thin the history");
            std::string ignored;
            Exec(db, "ROLLBACK", ignored);
            return false;
        }
    }
    // Changes of state are kept as long as the per-minute figures. A single statement is its own
    // transaction, so it needs no BEGIN.
    Statement old(db, "DELETE FROM state_changes WHERE time_us < ?");
    old.Bind(1, minuteCutoff * MINUTE_US);
    if (!old.Ok() || old.Step() != SQLITE_DONE) {
        error = Failure(db, "cannot thin the history");
        return false;
    }
    return true;
}

namespace {

// Names by id, read once per call.
std::unordered_map<int64_t, std::string> NamesById(sqlite3* db, const char* sql)
{
    std::unordered_map<int64_t, std::string> names;
    Statement list(db, sql);
    while (list.Ok() && list.Step() == SQLITE_ROW)
        names.emplace(list.Int(0), list.Text(1));
    return names;
}

// Empty when the host is not in the file, and also when the lookup fails.
std::optional<int64_t> HostId(sqlite3* db, const std::string& host)
{
    Statement find(db, "SELECT id FROM hosts WHERE name = ?");
    find.Bind(1, host);
    if (find.Ok() && find.Step() == SQLITE_ROW)
        return find.Int(0);
    return std::nullopt;
}

// Figures being summed into one bucket.
struct Sum {
    int64_t sent = 0;
    int64_t received = 0;
    // The extremes start at the far ends, so the first reply replaces both. They mean something
    // only once received is above 0.
    int64_t minUs = INT64_MAX;
    int64_t maxUs = INT64_MIN;
    double sumUs = 0;
    void Add(int64_t moreSent, int64_t moreReceived, int64_t minimum, int64_t maximum, double total)
    {
        sent += moreSent;
        // Rows without a reply have NULL round trips, which read as 0; letting them through would
        // make 0 the minimum.
        if (moreReceived <= 0)
            return;
        received += moreReceived;
        minUs = std::min(minUs, minimum);
        maxUs = std::max(maxUs, maximum);
        sumUs += total;
    }
};

}  // namespace

// Sums one host's requests, over its addresses, into equal buckets from fromUs up to but not
// including toUs. Recent requests come from the blocks and thinned ones from hours or minutes; as
// thinning moves rows between them, adding both counts a request once.
std::vector<TimelineBucket> HistoryStore::Timeline(const std::string& host, int64_t fromUs, int64_t toUs,
                                                   int64_t bucketUs) const
{
    std::vector<TimelineBucket> buckets;
    if (bucketUs <= 0 || toUs <= fromUs)
        return buckets;
    // Rounds up, so a remainder gets a bucket of its own: 150 s in buckets of 60 s gives three,
    // the last holding 30 s of the range.
    int64_t count = (toUs - fromUs + bucketUs - 1) / bucketUs;
    if (count > MAX_BUCKETS)
        return buckets;
    std::vector<Sum> sums(static_cast<size_t>(count));
    // The queries fetch whole minutes and may reach past both ends of the range; a null result
    // drops what lies outside.
    auto bucketOf = [&](int64_t timeUs) -> Sum* {
        if (timeUs < fromUs || timeUs >= toUs)
            return nullptr;
        return &sums[static_cast<size_t>((timeUs - fromUs) / bucketUs)];
    };

    std::lock_guard<std::mutex> hold(readLock);
    sqlite3* db = reader->db;
    std::string ignored;
    // If thinning committed between the two reads, blocks already counted would turn up again in
    // the thinned table.
    Exec(db, "BEGIN", ignored);  // one snapshot for both tables
    std::optional<int64_t> hostId = HostId(db, host);
    if (hostId) {
        int64_t firstMinute = FloorDiv(fromUs, MINUTE_US);
        // toUs is exclusive: with toUs at 120 s the last minute is 1, not 2.
        int64_t lastMinute = FloorDiv(toUs - 1, MINUTE_US);
        // When buckets start on minute marks and last whole minutes, a block fits into one bucket
        // and its stored totals are enough. Buckets of 90 s would split a minute, so there the
        // records have to be decoded.
        bool wholeMinutes = bucketUs % MINUTE_US == 0 && fromUs % MINUTE_US == 0;
        Statement blocks(db, wholeMinutes ? "SELECT minute, sent, received, min_rtt_us, max_rtt_us, sum_rtt_us "
                                            "FROM sample_blocks WHERE host_id = ? AND minute BETWEEN ? AND ?"
                                          : "SELECT minute, samples FROM sample_blocks "
                                            "WHERE host_id = ? AND minute BETWEEN ? AND ?");
        blocks.BindAll(*hostId, firstMinute, lastMinute);
        std::vector<StoredSample> decoded;
        while (blocks.Ok() && blocks.Step() == SQLITE_ROW) {
            int64_t minute = blocks.Int(0);
            if (wholeMinutes) {
                if (Sum* sum = bucketOf(minute * MINUTE_US))
                    sum->Add(blocks.Int(1), blocks.Int(2), blocks.Int(3), blocks.Int(4),
                             static_cast<double>(blocks.Int(5)));
                continue;
            }
            decoded.clear();
            // The blob's pointer is valid only until the next Step, so the records are decoded
            // into a vector of their own right away.
            DecodeBlock(sqlite3_column_blob(*blocks, 1), sqlite3_column_bytes(*blocks, 1), minute, decoded);
            for (const StoredSample& sample : decoded) {
                Sum* sum = bucketOf(sample.timeUs);
                if (!sum)
                    continue;
                // The same rule as in AddToBlock, so both ways of reading give the same received
                // count.
                bool reached = Reached(sample.outcome) && sample.rttUs;
                int64_t rtt = reached ? *sample.rttUs : 0;
                sum->Add(1, reached ? 1 : 0, rtt, rtt, static_cast<double>(rtt));
            }
        }
        // Whole hours on hour marks read the thinned hours, a sixtieth of the minutes.
        bool wholeHours = bucketUs % HOUR_US == 0 && fromUs % HOUR_US == 0;
        if (wholeHours) {
            Statement hours(db, "SELECT hour, sent, received, min_rtt_us, max_rtt_us, sum_rtt_us FROM hours "
                                "WHERE host_id = ? AND hour BETWEEN ? AND ?");
            hours.BindAll(*hostId, FloorDiv(fromUs, HOUR_US), FloorDiv(toUs - 1, HOUR_US));
            while (hours.Ok() && hours.Step() == SQLITE_ROW) {
                if (Sum* sum = bucketOf(hours.Int(0) * HOUR_US))
                    sum->Add(hours.Int(1), hours.Int(2), hours.Int(3), hours.Int(4), static_cast<double>(hours.Int(5)));
            }
        }
        Statement minutes(db, "SELECT minute, sent, received, min_rtt_us, avg_rtt_us, max_rtt_us FROM minutes "
                              "WHERE host_id = ? AND minute BETWEEN ? AND ?");
        minutes.BindAll(*hostId, firstMinute, lastMinute);
        // minutes and hours hold the same thinned requests, so this loop is skipped when the hours
        // were read.
        while (!wholeHours && minutes.Ok() && minutes.Step() == SQLITE_ROW) {
            // A thinned minute cannot be split and goes whole to the bucket of its start. One that
            // begins before the range counts in the first bucket: from 90 s on, minute 1, which
            // starts at 60 s, lands in bucket 0.
            Sum* sum = bucketOf(std::max(fromUs, minutes.Int(0) * MINUTE_US));
            if (sum)
                sum->Add(minutes.Int(1), minutes.Int(2), minutes.Int(3), minutes.Int(5),
                         static_cast<double>(minutes.Int(4)) * static_cast<double>(minutes.Int(2)));
        }
    }
    // Ends the snapshot. An open read transaction would keep SQLite from recycling the WAL file.
    Exec(db, "COMMIT", ignored);

    buckets.resize(sums.size());
    // Empty buckets stay in the result with counts of 0, so the index times the bucket's length
    // gives the time.
    for (size_t i = 0; i < sums.size(); ++i) {
        TimelineBucket& bucket = buckets[i];
        const Sum& sum = sums[i];
        bucket.startUs = fromUs + static_cast<int64_t>(i) * bucketUs;
        bucket.sent = static_cast<int32_t>(sum.sent);
        bucket.received = static_cast<int32_t>(sum.received);
        if (sum.received > 0) {
            bucket.minUs = sum.minUs;
            bucket.maxUs = sum.maxUs;
            // The sum over the replies divided by their number, so a busy minute weighs more than
            // a quiet one.
            bucket.averageUs = std::llround(sum.sumUs / static_cast<double>(sum.received));
        }
    }
    return buckets;
}

// Hands out the raw requests in time order, one minute held in memory at a time. Thinned requests
// no longer exist singly and do not appear. `each` runs with readLock held, so it must not call
// the store's reads. An empty host means all hosts.
bool HistoryStore::ForEachSample(int64_t fromUs, int64_t toUs, const std::string& host,
                                 const std::function<void(const HistorySample&)>& each, std::string& error) const
{
    if (toUs <= fromUs)
        return true;
    std::lock_guard<std::mutex> hold(readLock);
    sqlite3* db = reader->db;
    std::string ignored;
    // Names and blocks come from one snapshot, so a host added meanwhile cannot show up in a block
    // without its name.
    Exec(db, "BEGIN", ignored);
    auto hosts = NamesById(db, "SELECT id, name FROM hosts");
    auto addresses = NamesById(db, "SELECT id, text FROM addresses");
    std::optional<int64_t> hostId;
    if (!host.empty()) {
        hostId = HostId(db, host);
        // A host that is not in the file has no samples, which is no error.
        if (!hostId) {
            Exec(db, "COMMIT", ignored);
            return true;
        }
    }
    // The host is ?3 in one form and absent from the other, so ?1 and ?2 are bound alike in both.
    // The order by minute is what lets the loop below finish one minute before the next.
    Statement blocks(db, hostId ? "SELECT minute, host_id, address_id, samples FROM sample_blocks "
                                  "WHERE host_id = ?3 AND minute BETWEEN ?1 AND ?2 ORDER BY minute"
                                : "SELECT minute, host_id, address_id, samples FROM sample_blocks "
                                  "WHERE minute BETWEEN ?1 AND ?2 ORDER BY minute");
    if (!blocks.Ok()) {
        error = Failure(db, "cannot read the history");
        Exec(db, "COMMIT", ignored);
        return false;
    }
    blocks.BindAll(FloorDiv(fromUs, MINUTE_US), FloorDiv(toUs - 1, MINUTE_US));
    if (hostId)
        blocks.Bind(3, *hostId);
    // A minute at a time, in time order (then host, then address).
    std::vector<HistorySample> minute;
    // Matches no real minute, so the first row starts a new one; emit then finds nothing to pass
    // on.
    int64_t current = INT64_MIN;
    // Blocks of one minute arrive one per host and address, and a block's records stand in the
    // order they were written, so the times have to be merged by sorting. Minutes do not overlap,
    // so sorting within each puts the whole output in order.
    auto emit = [&] {
        std::stable_sort(minute.begin(), minute.end(), [](const HistorySample& a, const HistorySample& b) {
            return std::tie(a.timeUs, a.host, a.address) < std::tie(b.timeUs, b.host, b.address);
        });
        for (const HistorySample& sample : minute)
            each(sample);
        minute.clear();
    };
    std::vector<StoredSample> decoded;
    int step = SQLITE_ROW;
    while ((step = blocks.Step()) == SQLITE_ROW) {
        int64_t at = blocks.Int(0);
        if (at != current) {
            emit();
            current = at;
        }
        const std::string& hostName = hosts[blocks.Int(1)];
        const std::string& address = addresses[blocks.Int(2)];
        decoded.clear();
        DecodeBlock(sqlite3_column_blob(*blocks, 3), sqlite3_column_bytes(*blocks, 3), at, decoded);
        // The first and last minute may reach outside the range, so each sample's own time
        // decides.
        for (const StoredSample& sample : decoded)
            if (sample.timeUs >= fromUs && sample.timeUs < toUs)
                minute.push_back({sample.timeUs, hostName, address, sample.outcome, sample.rttUs});
    }
    // The last minute has no following row to push it out.
    emit();
    // The loop ends on the last row and on an error alike; the code tells them apart. Samples
    // passed on before an error stay passed on, so an export may have written part of its lines.
    bool ok = step == SQLITE_DONE;
    if (!ok)
        error = Failure(db, "cannot read the history");
    Exec(db, "COMMIT", ignored);
    return ok;
}

// Collects ForEachSample's output in memory. The error is not passed on; a caller that must tell a
// failed read from an empty range uses ForEachSample.
std::vector<HistorySample> HistoryStore::Samples(int64_t fromUs, int64_t toUs, const std::string& host) const
{
    std::vector<HistorySample> samples;
    std::string error;
    ForEachSample(
        fromUs, toUs, host, [&](const HistorySample& sample) { samples.push_back(sample); }, error);
    return samples;
}

// Reads the minutes table alone, so requests still held in blocks are not part of the result.
std::vector<MinuteFigures> HistoryStore::Minutes(int64_t fromUs, int64_t toUs, const std::string& host) const
{
    std::vector<MinuteFigures> minutes;
    std::lock_guard<std::mutex> hold(readLock);
    sqlite3* db = reader->db;
    std::string ignored;
    Exec(db, "BEGIN", ignored);
    auto hosts = NamesById(db, "SELECT id, name FROM hosts");
    auto addresses = NamesById(db, "SELECT id, text FROM addresses");
    // An empty ?3 matches each host, so one query serves both cases.
    Statement rows(db, "SELECT m.host_id, m.address_id, m.minute, m.sent, m.received, m.min_rtt_us, m.avg_rtt_us, "
                       "m.max_rtt_us FROM minutes m JOIN hosts h ON h.id = m.host_id "
                       "WHERE m.minute BETWEEN ?1 AND ?2 AND (?3 = '' OR h.name = ?3) ORDER BY m.minute, h.name");
    rows.BindAll(FloorDiv(fromUs, MINUTE_US), FloorDiv(toUs - 1, MINUTE_US), host);
    while (rows.Ok() && rows.Step() == SQLITE_ROW) {
        MinuteFigures figures;
        figures.host = hosts[rows.Int(0)];
        figures.address = addresses[rows.Int(1)];
        figures.minute = rows.Int(2);
        figures.sent = static_cast<int32_t>(rows.Int(3));
        figures.received = static_cast<int32_t>(rows.Int(4));
        // In a minute without replies these three columns are NULL and read as 0; received tells
        // whether they mean anything.
        figures.minUs = rows.Int(5);
        figures.averageUs = rows.Int(6);
        figures.maxUs = rows.Int(7);
        // Only minutes that start within the range are given: from 90 s on, minute 1 is fetched
        // but left out, as it starts at 60 s. Timeline counts such a minute in its first bucket
        // instead.
        if (figures.minute * MINUTE_US >= fromUs)
            minutes.push_back(figures);
    }
    Exec(db, "COMMIT", ignored);
    return minutes;
}

std::vector<StateChange> HistoryStore::Changes(int64_t fromUs, int64_t toUs, const std::string& host) const
{
    std::vector<StateChange> changes;
    std::lock_guard<std::mutex> hold(readLock);
    // The id breaks ties, so changes with the same time keep the order in which they were written.
    // A single SELECT sees one snapshot by itself and needs no BEGIN.
    Statement rows(reader->db, "SELECT c.time_us, h.name, c.old_state, c.new_state, c.reason FROM state_changes c "
                               "JOIN hosts h ON h.id = c.host_id WHERE c.time_us >= ?1 AND c.time_us < ?2 "
                               "AND (?3 = '' OR h.name = ?3) ORDER BY c.time_us, c.id");
    rows.BindAll(fromUs, toUs, host);
    while (rows.Ok() && rows.Step() == SQLITE_ROW) {
        auto from = StateFromCode(static_cast<int>(rows.Int(2)));
        auto to = StateFromCode(static_cast<int>(rows.Int(3)));
        // A row with a code unknown to this program is passed over.
        if (from && to)
            changes.push_back({rows.Int(0), rows.Text(1), *from, *to, rows.Text(4)});
    }
    return changes;
}

std::vector<WatchedHost> HistoryStore::WatchList() const
{
    std::vector<WatchedHost> hosts;
    std::lock_guard<std::mutex> hold(readLock);
    Statement rows(reader->db, "SELECT host, interval_ms, bytes, ttl, down_after, degraded_loss_percent, "
                               "degraded_average_us FROM watched_hosts ORDER BY position");
    while (rows.Ok() && rows.Step() == SQLITE_ROW) {
        WatchedHost host;
        host.host = rows.Text(0);
        host.intervalMs = static_cast<int32_t>(rows.Int(1));
        host.bytes = static_cast<int32_t>(rows.Int(2));
        host.ttl = static_cast<int32_t>(rows.Int(3));
        // Own thresholds count only as a full set of three; with one of them NULL the host's
        // thresholds stay empty.
        if (!rows.Null(4) && !rows.Null(5) && !rows.Null(6)) {
            AlertThresholds own;
            own.downAfter = static_cast<int32_t>(rows.Int(4));
            own.degradedLossPercent = sqlite3_column_double(*rows, 5);
            own.degradedAverageUs = rows.Int(6);
            host.thresholds = own;
        }
        hosts.push_back(host);
    }
    return hosts;
}

// Replaces the whole list in one transaction, so a reader sees the old list or the new one. A host
// named twice breaks the UNIQUE rule, the save fails and the old list stays.
bool HistoryStore::SaveWatchList(const std::vector<WatchedHost>& hosts, std::string& error)
{
    std::lock_guard<std::mutex> hold(writeLock);
    sqlite3* db = writer->db;
    if (!Exec(db, "BEGIN IMMEDIATE", error))
        return false;
    bool ok = Exec(db, "DELETE FROM watched_hosts", error);
    Statement insert(db, "INSERT INTO watched_hosts(position, host, interval_ms, bytes, ttl, down_after, "
                         "degraded_loss_percent, degraded_average_us) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    for (size_t i = 0; ok && i < hosts.size(); ++i) {
        const WatchedHost& host = hosts[i];
        // Also clears parameters 6 to 8, so a host without thresholds stores NULL there and not
        // the values of the host before it.
        insert.Reset();
        // The index becomes the position, by which WatchList returns the hosts in the same order.
        insert.BindAll(static_cast<int64_t>(i), host.host, static_cast<int64_t>(host.intervalMs),
                       static_cast<int64_t>(host.bytes), static_cast<int64_t>(host.ttl));
        if (host.thresholds) {
            insert.Bind(6, static_cast<int64_t>(host.thresholds->downAfter));
            insert.Bind(7, host.thresholds->degradedLossPercent);
            insert.Bind(8, host.thresholds->degradedAverageUs);
        }
        ok = insert.Step() == SQLITE_DONE;
        if (!ok)
            error = Failure(db, "cannot save the watched host " + host.host);
    }
    if (ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    // An earlier step has already put its reason in `error`; this covers a failed commit.
    if (error.empty())
        error = Failure(db, "cannot save the watched hosts");
    std::string ignored;
    Exec(db, "ROLLBACK", ignored);
    return false;
}

// A key that was never saved leaves the default of AlertThresholds in place.
AlertThresholds HistoryStore::DefaultThresholds() const
{
    AlertThresholds thresholds;
    std::lock_guard<std::mutex> hold(readLock);
    Statement rows(reader->db, "SELECT key, value FROM settings WHERE key IN "
                               "('down_after', 'degraded_loss_percent', 'degraded_average_us')");
    while (rows.Ok() && rows.Step() == SQLITE_ROW) {
        std::string key = rows.Text(0);
        if (key == "down_after")
            thresholds.downAfter = static_cast<int32_t>(rows.Int(1));
        else if (key == "degraded_loss_percent")
            thresholds.degradedLossPercent = sqlite3_column_double(*rows, 1);
        else
            thresholds.degradedAverageUs = rows.Int(1);
    }
    return thresholds;
}

// Saves the three values together or not at all, so a reader does not meet a mix of old and new
// thresholds.
bool HistoryStore::SaveDefaultThresholds(const AlertThresholds& thresholds, std::string& error)
{
    std::lock_guard<std::mutex> hold(writeLock);
    sqlite3* db = writer->db;
    if (!Exec(db, "BEGIN IMMEDIATE", error))
        return false;
    Statement put(db, "INSERT INTO settings(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = "
                      "excluded.value");
    bool ok = put.Ok();
    if (ok) {
        put.BindAll(std::string("down_after"), static_cast<int64_t>(thresholds.downAfter));
        ok = put.Step() == SQLITE_DONE;
        // A statement that has run must be reset before new values can be bound to it.
        put.Reset();
        put.BindAll(std::string("degraded_loss_percent"), thresholds.degradedLossPercent);
        ok = ok && put.Step() == SQLITE_DONE;
        put.Reset();
        put.BindAll(std::string("degraded_average_us"), thresholds.degradedAverageUs);
        ok = ok && put.Step() == SQLITE_DONE;
    }
    if (ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    error = Failure(db, "cannot save the alert thresholds");
    std::string ignored;
    Exec(db, "ROLLBACK", ignored);
    return false;
}

// The value column has no declared type, so SQLite keeps each value as it was bound. The filter on
// integers thus leaves out the loss percentage, which is bound as a double.
std::map<std::string, int64_t> HistoryStore::WholeSettings() const
{
    std::map<std::string, int64_t> values;
    std::lock_guard<std::mutex> hold(readLock);
    Statement rows(reader->db, "SELECT key, value FROM settings WHERE typeof(value) = 'integer'");
    while (rows.Ok() && rows.Step() == SQLITE_ROW)
        values[rows.Text(0)] = rows.Int(1);
    return values;
}

// Adds or replaces the given keys in one transaction and leaves other settings alone. `what`
// finishes the error message, as in "cannot save the sound setting".
bool HistoryStore::SaveWholeSettings(const std::vector<std::pair<std::string, int64_t>>& values,
                                     const std::string& what, std::string& error)
{
    std::lock_guard<std::mutex> hold(writeLock);
    sqlite3* db = writer->db;
    if (!Exec(db, "BEGIN IMMEDIATE", error))
        return false;
    Statement put(db, "INSERT INTO settings(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = "
                      "excluded.value");
    bool ok = put.Ok();
    for (const auto& [key, value] : values) {
        if (!ok)
            break;
        put.Reset();
        put.BindAll(key, value);
        ok = put.Step() == SQLITE_DONE;
    }
    if (ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    error = Failure(db, "cannot save " + what);
    std::string ignored;
    Exec(db, "ROLLBACK", ignored);
    return false;
}

// Fills in interval, size and ttl only; the host's name and thresholds keep their initial values.
WatchedHost HistoryStore::NewHostSettings() const
{
    WatchedHost fresh;
    const std::map<std::string, int64_t> values = WholeSettings();
    const std::pair<const char*, int32_t WatchedHost::*> KEYS[] = {{"new_interval_ms", &WatchedHost::intervalMs},
                                                                   {"new_bytes", &WatchedHost::bytes},
                                                                   {"new_ttl", &WatchedHost::ttl}};
    for (const auto& [key, member] : KEYS) {
        auto found = values.find(key);
        // A stored number that does not fit 32 bits is ignored, and the field keeps its default
        // instead of a cut-off value.
        if (found != values.end() && found->second >= INT32_MIN && found->second <= INT32_MAX)
            fresh.*member = static_cast<int32_t>(found->second);
    }
    return fresh;
}

// The keys must match those in NewHostSettings, or the saved values would not be found again.
bool HistoryStore::SaveNewHostSettings(const WatchedHost& settings, std::string& error)
{
    return SaveWholeSettings(
        {{"new_interval_ms", settings.intervalMs}, {"new_bytes", settings.bytes}, {"new_ttl", settings.ttl}},
        "the settings for new hosts", error);
}

// Off when it was never saved or the stored number is 0.
bool HistoryStore::Sound() const
{
    const std::map<std::string, int64_t> values = WholeSettings();
    auto found = values.find("sound");
    return found != values.end() && found->second != 0;
}

bool HistoryStore::SaveSound(bool on, std::string& error)
{
    return SaveWholeSettings({{"sound", on ? 1 : 0}}, "the sound setting", error);
}

}  // namespace watch
