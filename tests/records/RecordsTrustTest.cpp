#include "host/HostName.h"
#include "records/RecordsLocation.h"
#include "records/SerialNumberHold.h"
#include "records/UtcTimeText.h"
#include "records/reports/RecordsReport.h"
#include "records/sqlite/SqliteProductionRecords.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vrax {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts the shared-memory locks SQLite is refused through the default VFS: a connection
// refused the WAL's write lock is waiting for it. One at a time.
class RefusedLocks {
public:
    RefusedLocks() {
        system_ = sqlite3_vfs_find(nullptr);
        vfs_ = *system_;
        vfs_.zName = "vrax-refused-locks";
        vfs_.xOpen = Open;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~RefusedLocks() { sqlite3_vfs_unregister(&vfs_); }
    RefusedLocks(const RefusedLocks&) = delete;
    RefusedLocks& operator=(const RefusedLocks&) = delete;

    static int Count() { return count_; }

private:
    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        const int result = system_->xOpen(system_, name, file, flags, outFlags);
        if (result != SQLITE_OK || (flags & SQLITE_OPEN_MAIN_DB) == 0 ||
            file->pMethods == nullptr) {
            return result;
        }
        std::lock_guard lock(mutex_);
        if (original_ == nullptr) {
            original_ = file->pMethods;
            methods_ = *original_;
            methods_.xShmLock = ShmLock;
        }
        if (file->pMethods == original_) {
            file->pMethods = &methods_;
        }
        return result;
    }
    static int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
        const int result = original_->xShmLock(file, offset, n, flags);
        count_ += result == SQLITE_BUSY ? 1 : 0;
        return result;
    }

    static inline sqlite3_vfs* system_ = nullptr;
    static inline sqlite3_vfs vfs_{};
    static inline std::mutex mutex_;
    static inline const sqlite3_io_methods* original_ = nullptr;
    static inline sqlite3_io_methods methods_{};
    static inline std::atomic<int> count_{0};
};

class RecordsTrust : public ::testing::Test {
protected:
    RecordsTrust() {
        folder_ =
            fs::temp_directory_path() /
            ("vrax-trust-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        path = (folder_ / "records.sqlite").string();
    }
    ~RecordsTrust() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Another program's connection to the file.
    sqlite3* Other(const std::string& sql) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        return db;
    }

    static ProductionRecord Pass(const std::string& time, int type, int serial) {
        ProductionRecord record;
        record.time = time;
        record.operation = "write";
        record.host = "line7";
        record.devicePath = "sim9&mi_00";
        record.productType = type;
        record.serialNumber = serial;
        record.verdict = "Write Pass";
        return record;
    }

    static std::string ErrorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const RecordsError& error) {
            return error.what();
        }
        return "(no error)";
    }

    fs::path folder_;
    std::string path;
};

TEST_F(RecordsTrust, AStampedOrHeldNumberIsRefusedAndAbandonedReservationsAreSettled) {
    SqliteProductionRecords records(path);
    records.Append(Pass("2026-12-08T08:52:00.000Z", 5, 1));

    // Stamped before: refused with the number, when and where, and the file.
    const std::string stamped = ErrorOf([&] { records.ClaimSerialNumber(5, 1); });
    for (const std::string& part :
         {"Records \"" + path + "\"", std::string("SN 000001"), std::string("product type 0005"),
          std::string("2026-12-08T08:52:00.000Z"), std::string("line7"),
          std::string("sim9&mi_00")}) {
        EXPECT_NE(stamped.find(part), std::string::npos) << part << " in " << stamped;
    }
    records.ClaimSerialNumber(6, 1); // another product type

    // Held by a write in flight, then a failed mouse's number is free again, a passed one not.
    {
        SerialNumberHold hold(records);
        hold.Claim(5, 2);
        EXPECT_NE(ErrorOf([&] { records.ClaimSerialNumber(5, 2); }).find("reserved by another"),
                  std::string::npos);
        hold.Settle(false);
    }
    records.ClaimSerialNumber(5, 2);
    records.Append(Pass("2026-12-08T09:00:00.000Z", 5, 2));
    records.SettleSerialNumber(5, 2, true);
    EXPECT_NE(ErrorOf([&] { records.ClaimSerialNumber(5, 2); }).find("already stamped"),
              std::string::npos);

#ifndef _WIN32
    // A process that is gone left three reservations: one passed, two not. Ours stays.
    const pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    waitpid(gone, nullptr, 0);
    sqlite3* other = Other("");
    for (int serial : {7, 8, 9}) {
        const std::string sql = "INSERT INTO serials VALUES (5, " + std::to_string(serial) +
                                ", 'reserved', '2026-12-08T10:00:00.000Z', '" + HostName() + "', " +
                                std::to_string(gone) + ", '')";
        EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_close(other);
    records.Append(Pass("2026-12-08T10:00:01.000Z", 5, 7));
    records.ClaimSerialNumber(5, 20);
    EXPECT_EQ(records.FindReservations().size(), 5u); // 1 (type 6), 7, 8, 9, 20
    // Killed mid-write or refused its record, a holder may have written its mouse: its number
    // stays taken, reserved or settled, for every claim, --serial next and the reports.
    EXPECT_NE(ErrorOf([&] { records.ClaimSerialNumber(5, 9); }).find("reserved by another"),
              std::string::npos);
    EXPECT_EQ(records.SettleAbandonedReservations(), 3);
    const std::vector<Reservation> left = records.FindReservations();
    ASSERT_EQ(left.size(), 4u);
    EXPECT_TRUE(left[0].outcomeUnknown && left[1].outcomeUnknown);
    EXPECT_EQ(left[2].host, HostName());
    EXPECT_EQ(left[2].process, static_cast<long long>(getpid()));
    EXPECT_NE(ErrorOf([&] { records.ClaimSerialNumber(5, 7); }).find("already stamped"),
              std::string::npos);
    records.SettleSerialNumber(5, 8, false);
    EXPECT_NE(ErrorOf([&] { records.ClaimSerialNumber(5, 8); }).find("may already be on a mouse"),
              std::string::npos);
    const std::vector<std::string> summary = RecordsSummary({}, records.FindReservations());
    ASSERT_EQ(summary.size(), 9u);
    EXPECT_EQ(summary[1], "Serial numbers reserved and not settled: 2");
    EXPECT_EQ(summary[3].rfind("0005", 0), 0u) << summary[3];
    EXPECT_NE(summary[3].find("000014"), std::string::npos) << summary[3];
    EXPECT_EQ(summary[5].rfind("Serial numbers a mouse may carry without its record", 0), 0u);
    EXPECT_NE(summary[7].find("000008"), std::string::npos) << summary[7];
#endif
}

TEST_F(RecordsTrust, OpeningRefusesWhatItCannotTrustAndReportsOnlyRead) {
    // A report never creates a file, nor its folder.
    const std::string missing = (folder_ / "typo" / "records.sqlite").string();
    EXPECT_NE(ErrorOf([&] {
                  SqliteProductionRecords report(missing,
                                                 SqliteProductionRecords::Access::ReadOnly);
              }).find("\"" + missing + "\": cannot open: no such file"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(folder_ / "typo"));

    const struct {
        const char* sql;
        const char* message;
    } broken[] = {
        {"CREATE TABLE records (id INTEGER);", "not a records file"},
        {"CREATE TABLE schema_version (version INTEGER);", "schema version is missing"},
        {"CREATE TABLE schema_version (version INTEGER); INSERT INTO schema_version VALUES (0);",
         "unknown schema version 0"},
        {"CREATE TABLE schema_version (version INTEGER); INSERT INTO schema_version VALUES (7);",
         "newer program (schema version 7)"},
    };
    for (const auto& file : broken) {
        fs::remove(path);
        sqlite3_close(Other(file.sql));
        EXPECT_NE(ErrorOf([&] { SqliteProductionRecords records(path); }).find(file.message),
                  std::string::npos)
            << file.message;
    }

    // A file in rollback-journal mode held by another program: one bounded wait, then an
    // error naming the file and the lock.
    fs::remove(path);
    sqlite3* holder = Other("CREATE TABLE schema_version (version INTEGER);"
                            "INSERT INTO schema_version VALUES (1);"
                            "CREATE TABLE records (id INTEGER PRIMARY KEY, time TEXT, operation "
                            "TEXT, factory INTEGER, line TEXT, station INTEGER, host TEXT, ic_type "
                            "TEXT, vid INTEGER, pid INTEGER, path TEXT, image_sha256 TEXT, "
                            "image_file TEXT, format TEXT, serial INTEGER, verdict TEXT, "
                            "duration_ms INTEGER, error TEXT); BEGIN EXCLUSIVE;");
    const auto start = std::chrono::steady_clock::now();
    const std::string locked = ErrorOf([&] {
        SqliteProductionRecords records(path, SqliteProductionRecords::Access::ReadWrite, 300ms);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_NE(locked.find("\"" + path + "\": cannot open: another program holds the file's lock"),
              std::string::npos)
        << locked;
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);

    // Upgraded to WAL; a writer holding the lock does not keep a report waiting.
    {
        SqliteProductionRecords records(path);
        records.Append(Pass("2026-12-08T08:52:00.000Z", 5, 1));
        // The proof is a real change: SQLite would skip one that changes nothing.
        const auto opens = [&] {
            sqlite3_stmt* select = nullptr;
            sqlite3_prepare_v2(holder, "PRAGMA user_version", -1, &select, nullptr);
            sqlite3_step(select);
            const int value = sqlite3_column_int(select, 0);
            sqlite3_finalize(select);
            return value;
        };
        const int before = opens();
        records.ProveWritable();
        EXPECT_EQ(opens(), before + 1);
    }
    sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    SqliteProductionRecords report(path, SqliteProductionRecords::Access::ReadOnly, 300ms);
    EXPECT_EQ(report.Find({}).size(), 1u);
    EXPECT_NE(ErrorOf([&] {
                  report.Append(Pass("2026-12-08T09:00:00.000Z", 5, 2));
              }).find("opened for reading only"),
              std::string::npos);
    sqlite3_close(holder);
}

#ifndef _WIN32 // the journal files' modes are a POSIX matter
TEST_F(RecordsTrust, AReportMakesNoJournalFilesAndNeverReadsAFileAStationChangesUnderIt) {
    {
        SqliteProductionRecords station(path);
        station.Append(Pass("2026-12-09T08:00:00.000Z", 5, 1));
    }
    const auto journals = [&] { return fs::exists(path + "-wal") || fs::exists(path + "-shm"); };
    ASSERT_FALSE(journals());
    SqliteProductionRecords report(path, SqliteProductionRecords::Access::ReadOnly);
    EXPECT_EQ(report.Find({}).size(), 1u);
    // Made by this user, they would lock out a station of another user.
    EXPECT_FALSE(journals());

    {
        SqliteProductionRecords station(path);
        station.Append(Pass("2026-12-09T08:01:00.000Z", 5, 2));
        // With the station's journal there, a report reads through it.
        EXPECT_EQ(SqliteProductionRecords(path, SqliteProductionRecords::Access::ReadOnly)
                      .Find({})
                      .size(),
                  2u);
        // The file as the first report found it.
        EXPECT_EQ(report.Find({}).size(), 1u);
    }
    // The station's journal went back into the file.
    EXPECT_NE(ErrorOf([&] { report.Find({}); }).find("run the report again"), std::string::npos);
}
#endif

TEST_F(RecordsTrust, AHeldLockStopsEveryThreadAtOneDeadlineAndStopWaitingEndsWaits) {
    const RefusedLocks refusedLocks;
    SqliteProductionRecords records(path, SqliteProductionRecords::Access::ReadWrite, 600ms);
    SqliteProductionRecords patient(path, SqliteProductionRecords::Access::ReadWrite, 60s);
    sqlite3* holder = Other("BEGIN IMMEDIATE");
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            const std::string error =
                ErrorOf([&] { records.Append(Pass("2026-12-08T08:52:00.000Z", 5, i)); });
            failed += error.find("cannot append") != std::string::npos ? 1 : 0;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failed, 8);
    // One after another, eight waits would take 4.8 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);

    const auto stopped = std::chrono::steady_clock::now();
    const int refusedBefore = RefusedLocks::Count();
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        EXPECT_NE(ErrorOf([&] { patient.ReserveSerialNumber(5, 1); }).find("lock"),
                  std::string::npos);
        ended = true;
    });
    // Only once SQLite refused it the lock is the waiter surely waiting.
    const auto refusedBy = std::chrono::steady_clock::now() + 10s;
    while (RefusedLocks::Count() == refusedBefore && std::chrono::steady_clock::now() < refusedBy) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(RefusedLocks::Count(), refusedBefore);
    EXPECT_FALSE(ended);
    patient.StopWaiting();
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, RecordsStopGrace + 2s);
    sqlite3_close(holder);
}

TEST_F(RecordsTrust, EveryConnectionStringIsTheLineDatabaseAndNeverAFile) {
    for (const char* address :
         {"sslmode=disable host=127.0.0.1 port=1 dbname=vrax_line", "connect_timeout = 2 host=h",
          "PostgreSQL://127.0.0.1:1/vrax_line", "POSTGRES://127.0.0.1:1/vrax_line?sslmode=disable",
          "service=line-a", "sslmode=disable bogus=1", "Postgres://[::1/vrax_line"}) {
        EXPECT_TRUE(IsLineDatabaseAddress(address)) << address;
    }
    for (const char* path : {"records.sqlite", "/srv/a=b/records.sqlite", "line=7/r.sqlite",
                             "C:\\Records\\host.sqlite", "postgresql.sqlite", "postgres:/x"}) {
        EXPECT_FALSE(IsLineDatabaseAddress(path)) << path;
    }
#ifdef VRAX_HAVE_POSTGRESQL
    // Relative names: a connection string taken for a file would land in the test's folder.
    const fs::path before = fs::current_path();
    fs::current_path(folder_);
    for (const char* address : {"sslmode=disable host=127.0.0.1 port=1 dbname=vrax_line",
                                "PostgreSQL://127.0.0.1:1/vrax_line",
                                "POSTGRES://127.0.0.1:1/vrax_line?sslmode=disable"}) {
        const std::string error = ErrorOf([&] { OpenProductionRecords(address); });
        EXPECT_NE(error.find("cannot connect to the server"), std::string::npos) << error;
    }
    for (const char* address : {"sslmode=disable bogus=1", "Postgres://[::1/vrax_line"}) {
        const std::string error = ErrorOf([&] { OpenProductionRecords(address); });
        EXPECT_NE(error.find("not a valid address"), std::string::npos) << error;
    }
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(folder_));
#endif
    // A folder with '=' in its name is still a folder.
    OpenProductionRecords((folder_ / "a=b c" / "records.sqlite").string());
    EXPECT_TRUE(fs::exists(folder_ / "a=b c" / "records.sqlite"));
}

// A mistyped line database taken for a file would stamp numbers the line already stamped.
TEST_F(RecordsTrust, AMistypedAddressIsRefusedBeforeAnyMouseAndAPathStaysAPath) {
    const fs::path before = fs::current_path();
    fs::current_path(folder_);
    for (const char* typo :
         {"postgressql://station@127.0.0.1/vrax_line", "postgresql:/127.0.0.1/vrax_line",
          "postgresql//127.0.0.1/vrax_line", "postgre://127.0.0.1/vrax_line",
          "pgsql://127.0.0.1/vrax_line", "postgresql;//127.0.0.1/vrax_line", " PGSQL://x",
          "station@db.line:5432", "station:S3cr3t@db.line/vrax_line"}) {
        EXPECT_FALSE(IsLineDatabaseAddress(typo)) << typo;
        const std::string error = ErrorOf([&] { OpenProductionRecords(typo); });
        EXPECT_NE(error.find("reads as an address"), std::string::npos) << typo << ": " << error;
        EXPECT_EQ(error.find("S3cr3t"), std::string::npos) << error;
    }
    EXPECT_TRUE(fs::is_empty(folder_));
    for (const char* path : {"records.sqlite", "./postgresql:/x", "line-7.sqlite", "me@pc.sqlite",
                             "C:records.sqlite", "line=7/r.sqlite"}) {
        EXPECT_FALSE(LooksLikeAddress(path)) << path;
    }
    fs::current_path(before);
    for (const char* path : {"C:\\Records\\host.sqlite", "/srv/a@b:1/records.sqlite",
                             "\\\\pc\\share\\records.sqlite", "//pc/share/records.sqlite"}) {
        EXPECT_FALSE(LooksLikeAddress(path)) << path;
    }
}

#ifdef VRAX_HAVE_POSTGRESQL
TEST_F(RecordsTrust, NoLineDatabaseErrorShowsAPassword) {
    for (const char* address : {
             "postgresql://station:S3cr3t@127.0.0.1:1/vrax_line?bogus=1",
             "postgresql://station:S3cr3t@127.0.0.1:1/vrax_line",
             "postgresql://station:S3cr3t%zz@127.0.0.1:1/vrax_line",
             "postgresql://station:S3%63r3t@127.0.0.1:1/vrax_line?bogus=1",
             "postgresql://station:S3cr3t@[::1/vrax_line",
             "postgresql://station:S3/cr3t@127.0.0.1:1/vrax_line",
             "postgresql://127.0.0.1:1/vrax_line?password=S3cr3t&bogus=1",
             "postgresql://127.0.0.1:1/vrax_line?pass%77ord=S3cr3t&bogus=1",
             "postgresql://127.0.0.1:1/vrax_line?password=S3&cr3t",
             "host=127.0.0.1 port=1 password=S3cr3t bogus=1",
             "host=127.0.0.1 port=1 password='S3cr3t",
             "host=127.0.0.1 port=1 password = 'S3 cr3t' bogus=1",
             "host=127.0.0.1 port=1 password=S3 cr3t",
             "host=127.0.0.1 port=1 sslpassword=S3cr3t",
         }) {
        const std::string error = ErrorOf([&] { OpenProductionRecords(address); });
        EXPECT_NE(error.find("Line database"), std::string::npos) << error;
        EXPECT_EQ(error.find("S3"), std::string::npos) << error;
        EXPECT_EQ(error.find("cr3t"), std::string::npos) << error;
    }
    // An address without a password shows as it is: it keys the outbox.
    for (const char* address :
         {"postgresql://station@127.0.0.1:5432/vrax_line?sslmode=verify-full&sslcert=/a@b",
          "service=line-a", "host=h user=station sslrootcert='/a b/root.crt' dbname=vrax_line"}) {
        EXPECT_EQ(ShownAddress(address), address);
    }
    // The rest of the address still says which server and role.
    const std::string error = ErrorOf(
        [] { OpenProductionRecords("postgresql://station:S3cr3t@127.0.0.1:1/vrax_line?bogus=1"); });
    EXPECT_NE(error.find("postgresql://station:"), std::string::npos) << error;
    EXPECT_NE(error.find("@127.0.0.1:1/vrax_line"), std::string::npos) << error;
    EXPECT_NE(error.find("\"bogus\""), std::string::npos) << error;
}
#endif

TEST(UtcTimeText, AcceptsTheDocumentedFormsOnlyAndConvertsOffsets) {
    const struct {
        const char* text;
        const char* utc;
    } accepted[] = {
        {"2026-12-08", "2026-12-08T00:00:00.000Z"},
        {"2026-12-08 08:56", "2026-12-08T08:56:00.000Z"},
        {"2026-12-08T08:56:30.25", "2026-12-08T08:56:30.250Z"},
        {"2026-12-08T08:56Z", "2026-12-08T08:56:00.000Z"},
        {"2026-12-08T00:30+01:00", "2026-12-07T23:30:00.000Z"},
        {"2026-12-31T20:00-0530", "2027-01-01T01:30:00.000Z"},
        {"2024-02-29T08:00+01", "2024-02-29T07:00:00.000Z"},
    };
    for (const auto& form : accepted) {
        EXPECT_EQ(UtcTimeOfText(form.text).value_or("refused"), form.utc) << form.text;
    }
    for (const char* text : {"08/12/2026", "2026-12-8", "yesterday", "2026-13-45", "2026-02-29",
                             "2026-12-08T24:00", "2026-12-08T08:56+01:", "2026-12-08T08",
                             "2026-12-08 08:56 ", "", "2026-12-08T08:56:00.", "+01:00"}) {
        EXPECT_FALSE(UtcTimeOfText(text)) << text;
    }
}

} // namespace
} // namespace vrax
