#pragma once

#include "backup/AttachedSource.h"
#include "backup/BackupFile.h"
#include "backup/MessageParties.h"
#include "formats/android/MmsRows.h"
#include "formats/android/PartFileReader.h"
#include "formats/android/PartFiles.h"
#include "formats/android/SourceFields.h"
#include "formats/reading/SourceDatabase.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

struct sqlite3_stmt;

// The MMS of the phone's own message database (tables pdu, part and addr),
// read before its SMS so that both go into table `sms` in one date-ordered
// statement.
//
// Each MMS becomes one row of temp.phone_mms, laid out as table `sms` takes
// it: type from msg_box, the date in milliseconds, its parties as the
// address, its text parts joined by line breaks and a line
// "[attachment: TYPE NAME]" for each other part, as an XML backup's MMS reads.
// The MMS are numbered k = 1, 2, ... in the order of pdu._id. Their places
// among the SMS are settled first (orderRows()), so that their parts (with
// their bytes), addresses and group are written to the new backup at once
// under the `_id` each will have in table `sms`.
//
// Parts' bytes come from `part.text` or from the file `part._data` names (see
// PartFiles); a part whose file is not there is kept without its bytes, with
// a note saying so. File bytes pass through a small buffer, and a cancel
// stops between pieces.
class AndroidMms {
public:
    // `source` is the phone's database, attached to `out`.
    AndroidMms(BackupFile& out, AttachedSource& source, const QString& databasePath,
               const std::atomic<bool>* cancel);
    ~AndroidMms();
    AndroidMms(const AndroidMms&) = delete;
    AndroidMms& operator=(const AndroidMms&) = delete;

    // Looks at the MMS of the database attached as "source" (none when it has
    // no table pdu), counts them and makes temp.phone_mms. Throws
    // ConversionError.
    void open();
    std::int64_t units() const { return m_units; }
    std::int64_t count() const { return m_count; }
    // A select of the MMS's places: its date in milliseconds as `date`, 1 as
    // `kind`, pdu._id as `sid` and k as `id`; empty when there are none. The
    // connection must have quillet_pdu_date(x): a date of table pdu in
    // milliseconds.
    std::string orderRows() const;
    // Starts looking for the phone's own numbers on a connection of its own to
    // `database` (the one attached), while the places are sorted; stage()
    // takes what it found.
    void findOwnNumbers(const SourceDatabase& database);
    // Starts reading the MMS on a connection of their own to `database`, on
    // a thread of their own, ahead of stage(). `addFunctions` gives the
    // connection quillet_pdu_date(); `failure` says what a failed statement
    // there means. Without it, or when the connection cannot be opened,
    // stage() reads them itself.
    void readAhead(const SourceDatabase& database, const std::function<int(sqlite3*)>& addFunctions,
                   Statement::Failure failure);

    // Reads the MMS into temp.phone_mms and writes what they hold beside
    // `sms`. `places` names a table of (k, kind, id) that gives each MMS
    // (kind 1, id its k) its `_id` k in table `sms`. `progress` is told the
    // units done so far, of units() in all. Throws ConversionError.
    void stage(const char* places, const std::function<void(std::int64_t)>& progress);

    // MMS whose text was longer than the body may be, and was cut.
    std::int64_t cutBodies() const { return m_cutBodies; }

private:
    struct Body;
    bool readsOwnNumbers() const;
    // The select of the phone's own numbers in the database named `schema`.
    static std::string ownNumbersSql(const char* schema);
    static void addOwnNumbers(Statement& found, std::unordered_set<std::string>& own);
    void takeOwnNumbers();
    // The statements that read the MMS from the tables in `schema`.
    MmsQueries queries(const std::string& schema) const;
    void stageOne(const MmsRow& row, std::int64_t k, std::int64_t messageId);
    void writeParts(std::int64_t messageId, const MmsRow& row, Body& body);
    // Streams the file a part names into the part; false when there is none.
    bool copyFile(const QString& path, BackupFile::Part& part, std::string* collected, std::string& note);
    // Writes the pieces of files read ahead that are ready, finishing their
    // parts, and waits for more while over `keep` parts wait.
    void writeFilesRead(std::size_t keep);
    void check(int rc) const;
    void checkCancel() const;

    BackupFile& m_out;
    AttachedSource& m_source;
    PartFiles m_files;
    const std::atomic<bool>* m_cancel;
    std::int64_t m_units = 0;
    std::int64_t m_done = 0;
    const std::function<void(std::int64_t)>* m_progress = nullptr;
    SourceColumns m_pdu, m_part, m_addr;
    std::vector<std::string> m_pduOthers, m_partOthers;
    std::unordered_set<std::string> m_own; // the phone's own numbers, normalised
    // The look for them on a connection of its own, and what it found.
    sqlite3* m_ownDb = nullptr;
    std::thread m_ownLook;
    std::unordered_set<std::string> m_ownFound;
    std::exception_ptr m_ownError;
    PartiesWriter m_people;
    MessageParties m_parties; // the message being staged's, kept for its room
    std::unique_ptr<MmsReadAhead> m_ahead;
    Statement m_insert;
    std::string m_kept;  // the condition on pdu that keeps messages
    std::string m_pduId; // the expression of pdu._id
    std::string m_pduDate;
    std::int64_t m_count = 0;
    std::int64_t m_cutBodies = 0;
    std::vector<char> m_buffer;
    // The parts whose files are being read ahead, in the order asked for.
    std::deque<BackupFile::Part> m_waiting;
    std::optional<PartFileReader> m_reader;
};
