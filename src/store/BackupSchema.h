#pragma once

// The tables a converted backup holds beside `sms`: everything its source
// held that the `sms` row has no column for. A backup without them (one made
// elsewhere, or by an older Quillet) opens and works as before: listing,
// counting, searching and exporting messages, and the report, read `sms` alone.
//
// docs/backup-format.md describes them for other programs; keep the two in
// step and raise kBackupFormatVersion when a table or column changes.

inline constexpr int kBackupFormatVersion = 1;
inline constexpr int kPartPiece = 1 << 20;

// Every message id below is `sms._id`. Dates are milliseconds since
// 1970-01-01 UTC, as `sms.date` is. A part's bytes are the rows of
// message_part_data in `seq` order, each at most kPartPiece bytes, so a part
// of any size is written and read without being held whole.
inline constexpr const char* kBackupDetailTables = R"sql(
create table backup_format(name TEXT PRIMARY KEY, value TEXT);
create table conversion(
  id INTEGER PRIMARY KEY,
  source_kind TEXT NOT NULL,
  source_name TEXT NOT NULL,
  source_size INTEGER,
  source_sha256 TEXT,
  converted_at TEXT NOT NULL,
  quillet_version TEXT NOT NULL,
  messages INTEGER NOT NULL,
  conversations INTEGER NOT NULL,
  parts INTEGER NOT NULL,
  people INTEGER NOT NULL,
  notes TEXT);
create table conversion_file(
  conversion_id INTEGER NOT NULL,
  role TEXT NOT NULL,
  name TEXT NOT NULL,
  size INTEGER,
  sha256 TEXT);
create table person(
  id INTEGER PRIMARY KEY,
  address TEXT NOT NULL,
  normalized TEXT NOT NULL UNIQUE,
  name TEXT,
  name_source TEXT,
  photo BLOB,
  photo_type TEXT);
create table conversation(
  thread_id INTEGER PRIMARY KEY,
  name TEXT,
  is_group INTEGER NOT NULL DEFAULT 0,
  source_id TEXT);
create table conversation_member(
  thread_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  person_id INTEGER NOT NULL,
  PRIMARY KEY(thread_id, seq)) WITHOUT ROWID;
create table message_info(
  message_id INTEGER PRIMARY KEY,
  source_table TEXT,
  source_id INTEGER,
  date_sent INTEGER,
  date_read INTEGER,
  date_delivered INTEGER,
  date_edited INTEGER,
  date_retracted INTEGER,
  seen INTEGER,
  sub_id INTEGER,
  service_center TEXT,
  subject TEXT,
  locked INTEGER,
  error_code INTEGER,
  service TEXT,
  sender_id INTEGER,
  note TEXT,
  extra TEXT);
create table message_address(
  message_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  person_id INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  PRIMARY KEY(message_id, seq)) WITHOUT ROWID;
create table message_part(
  id INTEGER PRIMARY KEY,
  message_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  content_type TEXT,
  name TEXT,
  charset TEXT,
  content_id TEXT,
  content_location TEXT,
  size INTEGER,
  has_data INTEGER NOT NULL,
  note TEXT,
  extra TEXT);
create index message_part_by_message on message_part(message_id, seq);
create table message_part_data(
  part_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  data BLOB NOT NULL);
create unique index message_part_data_order on message_part_data(part_id, seq);
create table reaction(
  message_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  person_id INTEGER,
  from_me INTEGER NOT NULL,
  kind TEXT NOT NULL,
  removed INTEGER NOT NULL DEFAULT 0,
  date INTEGER,
  text TEXT,
  PRIMARY KEY(message_id, seq)) WITHOUT ROWID;
create table merge_source(
  id INTEGER PRIMARY KEY,
  source_kind TEXT NOT NULL,
  source_name TEXT NOT NULL,
  source_size INTEGER,
  source_sha256 TEXT,
  messages INTEGER NOT NULL,
  exact_copies INTEGER NOT NULL);
create table message_source(
  message_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  source_id INTEGER NOT NULL,
  source_table TEXT,
  source_row INTEGER,
  PRIMARY KEY(message_id, seq)) WITHOUT ROWID;
create trigger sms_delete_details after delete on sms begin
  delete from message_part_data where part_id in (select id from message_part where message_id = old._id);
  delete from message_part where message_id = old._id;
  delete from message_address where message_id = old._id;
  delete from message_info where message_id = old._id;
  delete from reaction where message_id = old._id;
  delete from message_source where message_id = old._id;
end;
)sql";

// The statement that makes table `sms` in a new backup.
inline constexpr const char* kBackupTable =
    "create table sms(_id INTEGER PRIMARY KEY, thread_id INTEGER, address TEXT, date INTEGER, "
    "date_text TEXT, read INTEGER, status INTEGER, type INTEGER, body TEXT)";

// The address kinds of message_address: those of an MMS.
enum class AddressKind : int {
    From = 137,
    To = 151,
    Cc = 130,
    Bcc = 129,
};
