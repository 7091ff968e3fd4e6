/*
 * Builds and reads the statistics set's messages: one-shot SQL commands, periodic SQL and
 * table-event subscriptions, and the notifications that deliver their results. Each builder hands
 * member name/value pairs to build with a null request name, and each reader pulls the same
 * members back by name with get_all. A reader's member names and types must therefore match its
 * builder's. Response readers check first that the message is a response; request readers read
 * their members without checking the type. The record-wire macros list the members of each nested
 * result and event record.
 */
#include "Stats_1.h"

namespace Stats_1_bll {

using namespace orx::msgsets::wire;

// Names for column value types by number, 0 through 11. The {0, nullptr} entry ends the table, so
// a lookup must stop at the null name rather than at code 0, which is also STRING.
const tm_enum_map em_columnVal_t[] = {{0, "STRING"}, {1, "INT8"},   {2, "UINT8"},   {3, "INT16"},
                                      {4, "UINT16"}, {5, "INT32"},  {6, "UINT32"},  {7, "INT64"},
                                      {8, "UINT64"}, {9, "BINARY"}, {10, "DOUBLE"}, {11, "NULL"},
                                      {0, nullptr}};

// Member lists of the nested records. rowFaster and commandResultFaster carry only string, int64
// and binary value arrays, while row also carries one array for each integer width. tableEventData
// groups added and modified rows with the ids of deleted ones.
ORX_MSGSET_RECORD_WIRE(columnDesc, valType, valIndex)
ORX_MSGSET_RECORD_WIRE(rowFaster, stringValues, int64Values, binaryValues)
ORX_MSGSET_RECORD_WIRE(commandResultFaster, columnOrder, rows)
ORX_MSGSET_RECORD_WIRE(row, stringValues, int8Values, uint8Values, int16Values, uint16Values,
                       int32Values, uint32Values, int64Values, uint64Values, binaryValues)
ORX_MSGSET_RECORD_WIRE(commandResult, columnOrder, rows)
ORX_MSGSET_RECORD_WIRE(rowDesc, rowId, row)
ORX_MSGSET_RECORD_WIRE(tableEventProperties, tableName, deleteNotifiedAdded, subscribeAdded,
                       subscribeModified, subscribeDeleted)
ORX_MSGSET_RECORD_WIRE(tableEventData, columnOrder, addedRows, modifiedRows, deletedRowIds)

// Requests are named by the carrying set, so nothing here sets a request name.
constexpr const char* kUnnamed = nullptr;

// One-shot SQL ---------------------------------------------------------------------------------

void create_req_DoSQL(Message* m, const std::vector<std::string>& commands, bool copy) {
    build(m, TMT_REQUEST, kUnnamed, copy, "commands", commands);
}
// The Faster and non-Faster requests carry the same single commands member. They differ only in
// the answer's row type: commandResultFaster_s against commandResult_s.
void create_req_DoSQLFaster(Message* m, const std::vector<std::string>& commands, bool copy) {
    build(m, TMT_REQUEST, kUnnamed, copy, "commands", commands);
}
void create_req_DoSQLDatabase(Message* m, const std::string& dbName,
                              const std::vector<std::string>& commands, bool copy) {
    // The database name travels as its own string member beside the command list.
    // parse_req_DoSQLDatabase must read the same two member names.
    build(m, TMT_REQUEST, kUnnamed, copy, "dbName", dbName, "commands", commands);
}
void create_req_DoSQLDatabaseFaster(Message* m, const std::string& dbName,
                                    const std::vector<std::string>& commands, bool copy) {
    build(m, TMT_REQUEST, kUnnamed, copy, "dbName", dbName, "commands", commands);
}
void parse_req_DoSQL(const Message* m, std::vector<std::string>* commands) {
    // Unlike the response readers, no type check comes first; only the commands member is read.
    get_all(m, "commands", commands);
}
void parse_req_DoSQLFaster(const Message* m, std::vector<std::string>* commands) {
    get_all(m, "commands", commands);
}
void parse_req_DoSQLDatabase(const Message* m, std::string* dbName,
                             std::vector<std::string>* commands) {
    get_all(m, "dbName", dbName, "commands", commands);
}
void parse_req_DoSQLDatabaseFaster(const Message* m, std::string* dbName,
                                   std::vector<std::string>* commands) {
    get_all(m, "dbName", dbName, "commands", commands);
}
void create_resp_DoSQL(Message* m, const std::vector<commandResult_s>& results, bool copy) {
    // DoSQL and DoSQLDatabase share this answer layout; the two differ only by the dbName member
    // of the request.
    build(m, TMT_RESPONSE, kUnnamed, copy, "results", results);
}
void create_resp_DoSQLFaster(Message* m, const std::vector<commandResultFaster_s>& results,
                             bool copy) {
    build(m, TMT_RESPONSE, kUnnamed, copy, "results", results);
}
void create_resp_DoSQLDatabase(Message* m, const std::vector<commandResult_s>& results, bool copy) {
    build(m, TMT_RESPONSE, kUnnamed, copy, "results", results);
}
void create_resp_DoSQLDatabaseFaster(Message* m, const std::vector<commandResultFaster_s>& results,
                                     bool copy) {
    build(m, TMT_RESPONSE, kUnnamed, copy, "results", results);
}
void parse_resp_DoSQL(const Message* m, std::vector<commandResult_s>* results) {
    // The type check runs before any member is read, so a request handed here is rejected before
    // results is touched.
    expect_type(m, TMT_RESPONSE);
    get_all(m, "results", results);
}
void parse_resp_DoSQLFaster(const Message* m, std::vector<commandResultFaster_s>* results) {
    expect_type(m, TMT_RESPONSE);
    get_all(m, "results", results);
}
void parse_resp_DoSQLDatabase(const Message* m, std::vector<commandResult_s>* results) {
    expect_type(m, TMT_RESPONSE);
    get_all(m, "results", results);
}
void parse_resp_DoSQLDatabaseFaster(const Message* m, std::vector<commandResultFaster_s>* results) {
    expect_type(m, TMT_RESPONSE);
    get_all(m, "results", results);
}

// Subscriptions --------------------------------------------------------------------------------

void create_req_RequestDoSQLNotification(Message* m, uint32_t id, uint32_t intervalMS,
                                         const std::vector<std::string>& commands, bool copy) {
    // The same id member is the only one the delete requests carry, it sits beside enable in the
    // enable requests, and it goes with the results in the notify messages. intervalMS and
    // commands appear only here.
    build(m, TMT_REQUEST, kUnnamed, copy, "id", id, "intervalMS", intervalMS, "commands", commands);
}
void create_req_RequestDoSQLNotificationFaster(Message* m, uint32_t id, uint32_t intervalMS,
                                               const std::vector<std::string>& commands,
                                               bool copy) {
    build(m, TMT_REQUEST, kUnnamed, copy, "id", id, "intervalMS", intervalMS, "commands", commands);
}
void create_req_DeleteDoSQLNotification(Message* m, uint32_t id, bool copy) {
    build(m, TMT_REQUEST, kUnnamed, copy, "id", id);
}
void create_req_DeleteDoSQLNotificationFaster(Message* m, uint32_t id, bool copy) {
    build(m, TMT_REQUEST, kUnnamed, copy, "id", id);
}
void create_req_EnableDoSQLNotification(Message* m, uint32_t id, bool enable, bool copy) {
    build(m, TMT_REQUEST, kUnnamed, copy, "id", id, "enable", enable);
}
void create_req_EnableDoSQLNotificationFaster(Message* m, uint32_t id, bool enable, bool copy) {
    build(m, TMT_REQUEST, kUnnamed, copy, "id", id, "enable", enable);
}
void create_req_RequestTableEventNotification(Message* m, uint32_t id, uint32_t intervalMS,
                                              const tableEventProperties_s& props, bool copy) {
    // The table-event subscription sends its settings as one nested tableEventProperties_s record
    // under properties, in place of a command list.
    build(m, TMT_REQUEST, kUnnamed, copy, "id", id, "intervalMS", intervalMS, "properties", props);
}
void create_req_DeleteTableEventNotification(Message* m, uint32_t id, bool copy) {
    build(m, TMT_REQUEST, kUnnamed, copy, "id", id);
}
void create_req_EnableTableEventNotification(Message* m, uint32_t id, bool enable, bool copy) {
    build(m, TMT_REQUEST, kUnnamed, copy, "id", id, "enable", enable);
}

void parse_req_RequestDoSQLNotification(const Message* m, uint32_t* id, uint32_t* intervalMS,
                                        std::vector<std::string>* commands) {
    get_all(m, "id", id, "intervalMS", intervalMS, "commands", commands);
}
void parse_req_RequestDoSQLNotificationFaster(const Message* m, uint32_t* id, uint32_t* intervalMS,
                                              std::vector<std::string>* commands) {
    get_all(m, "id", id, "intervalMS", intervalMS, "commands", commands);
}
void parse_req_DeleteDoSQLNotification(const Message* m, uint32_t* id) {
    get_all(m, "id", id);
}
void parse_req_DeleteDoSQLNotificationFaster(const Message* m, uint32_t* id) {
    get_all(m, "id", id);
}
void parse_req_EnableDoSQLNotification(const Message* m, uint32_t* id, bool* enable) {
    get_all(m, "id", id, "enable", enable);
}
void parse_req_EnableDoSQLNotificationFaster(const Message* m, uint32_t* id, bool* enable) {
    get_all(m, "id", id, "enable", enable);
}
void parse_req_RequestTableEventNotification(const Message* m, uint32_t* id, uint32_t* intervalMS,
                                             tableEventProperties_s* props) {
    // props is filled as a whole nested record from the properties member.
    get_all(m, "id", id, "intervalMS", intervalMS, "properties", props);
}
void parse_req_DeleteTableEventNotification(const Message* m, uint32_t* id) {
    get_all(m, "id", id);
}
void parse_req_EnableTableEventNotification(const Message* m, uint32_t* id, bool* enable) {
    get_all(m, "id", id, "enable", enable);
}

// Defines both sides of a member-less answer for each name listed below. The builder passes copy
// as true, though no member is put and so there is nothing to copy; the reader only checks that
// the message is a response.
#define ORX_STATS_EMPTY_ANSWER(Name)            \
    void create_resp_##Name(Message* m) {       \
        build(m, TMT_RESPONSE, kUnnamed, true); \
    }                                           \
    void parse_resp_##Name(const Message* m) {  \
        expect_type(m, TMT_RESPONSE);           \
    }
// The notify messages, although built as requests, get the same empty answer as the subscription
// requests.
ORX_STATS_EMPTY_ANSWER(RequestDoSQLNotification)
ORX_STATS_EMPTY_ANSWER(RequestDoSQLNotificationFaster)
ORX_STATS_EMPTY_ANSWER(DeleteDoSQLNotification)
ORX_STATS_EMPTY_ANSWER(DeleteDoSQLNotificationFaster)
ORX_STATS_EMPTY_ANSWER(EnableDoSQLNotification)
ORX_STATS_EMPTY_ANSWER(EnableDoSQLNotificationFaster)
ORX_STATS_EMPTY_ANSWER(RequestTableEventNotification)
ORX_STATS_EMPTY_ANSWER(DeleteTableEventNotification)
ORX_STATS_EMPTY_ANSWER(EnableTableEventNotification)
ORX_STATS_EMPTY_ANSWER(DoSQLNotify)
ORX_STATS_EMPTY_ANSWER(DoSQLNotifyFaster)
ORX_STATS_EMPTY_ANSWER(TableEventNotify)
#undef ORX_STATS_EMPTY_ANSWER

// Notifications --------------------------------------------------------------------------------

void create_req_DoSQLNotify(Message* m, uint32_t id, const std::vector<commandResult_s>& results,
                            bool copy) {
    // Notifications are built as requests carrying the subscription id with its results. They are
    // read with the parse_req_ readers and answered with the empty responses above.
    build(m, TMT_REQUEST, kUnnamed, copy, "id", id, "results", results);
}
void create_req_DoSQLNotifyFaster(Message* m, uint32_t id,
                                  const std::vector<commandResultFaster_s>& results, bool copy) {
    build(m, TMT_REQUEST, kUnnamed, copy, "id", id, "results", results);
}
void create_req_TableEventNotify(Message* m, uint32_t id, const tableEventData_s& data, bool copy) {
    // Table events travel as one nested tableEventData_s under data, not as a results vector.
    build(m, TMT_REQUEST, kUnnamed, copy, "id", id, "data", data);
}
void parse_req_DoSQLNotify(const Message* m, uint32_t* id, std::vector<commandResult_s>* results) {
    get_all(m, "id", id, "results", results);
}
void parse_req_DoSQLNotifyFaster(const Message* m, uint32_t* id,
                                 std::vector<commandResultFaster_s>* results) {
    get_all(m, "id", id, "results", results);
}
void parse_req_TableEventNotify(const Message* m, uint32_t* id, tableEventData_s* data) {
    get_all(m, "id", id, "data", data);
}

}  // namespace Stats_1_bll
