#include "server/server_config.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/message_sink.h"
#include "config/grammar_match.h"
#include "config/toml_build.h"
#include "config/toml_document.h"
#include "config/toml_grammar.h"
#include "engine/catalogue.h"

namespace zu::server {

namespace {

xstring key(const char* text) {
    xstring k;
    k.assign(text);
    return k;
}

// Every problem is reported the same way, naming the key or the place.
bool refuse(const char* what) {
    message("%s: %s; the server does not start\n", config_file_name, what);
    return false;
}

bool load_port(const config::toml_table* root, uint16_t& port) {
    const config::toml_value* server = config::toml_table_find(root, key("server"));
    if (!server) return true;
    if (!server->as_table()) return refuse("\"server\" is not a table");
    const config::toml_value* value = config::toml_table_get(server, key("port"));
    if (!value) return true;
    // Nothing is wrapped or cut: 70000 is a mistake, not port 4464.
    const int64_t* number = value->as_integer();
    if (!number || *number < 0 || *number > 65535)
        return refuse("server.port must be a whole number from 0 to 65535 (0: any free port)");
    port = static_cast<uint16_t>(*number);
    return true;
}

bool load_users(const config::toml_table* root) {
    const config::toml_value* users = config::toml_table_find(root, key("users"));
    if (!users) return true;
    if (!users->as_table()) return refuse("\"users\" is not a table");
    const config::toml_value* list = config::toml_table_get(users, key("users_list"));
    if (!list) return true;
    const config::toml_value_array* elements = list->as_array();
    if (!elements) return refuse("users.users_list is not a list of users");
    for (uint64_t i = 0; i < elements->size; ++i) {
        char where[128];
        const config::toml_table* entry = elements->data[i]->as_table();
        const config::toml_value* name = entry ? config::toml_table_find(entry, key("name")) : nullptr;
        const config::toml_value* digest = entry ? config::toml_table_find(entry, key("password")) : nullptr;
        if (!name || !digest || !name->as_string() || !digest->as_string()) {
            std::snprintf(where, sizeof where, "users.users_list entry %llu needs a string name and a string password",
                          static_cast<unsigned long long>(i + 1));
            return refuse(where);
        }
        if (!user_table().insert(*name->as_string(), *digest->as_string())) {
            std::snprintf(where, sizeof where, "users.users_list entry %llu repeats an earlier name",
                          static_cast<unsigned long long>(i + 1));
            return refuse(where);
        }
        ++user_table().count;
    }
    return true;
}

// One limit of the [server] table: an integer from 1 to `ceiling`, else the default stays.
void load_limit(const config::toml_value* server, const char* name, uint32_t ceiling, uint32_t& out) {
    const config::toml_value* value = config::toml_table_get(server, key(name));
    if (!value) return;
    const int64_t* number = value->as_integer();
    if (number && *number >= 1 && *number <= int64_t{ceiling}) {
        out = uint32_t(*number);
        return;
    }
    message("%s must be an integer from 1 to %u; %u is kept\n", name, ceiling, out);
}

// The keys the server reads, per table ("" is the root); "users_list" entries read "name" and
// "password".
struct read_keys {
    const char* table;
    const char* keys[5];
};
constexpr read_keys keys_read[] = {
    {"", {"server", "users"}},
    {"server", {"port", "max_connections", "login_timeout_ms", "reply_timeout_ms"}},
    {"users", {"users_list"}},
    {"users.users_list", {"name", "password"}},
};

bool is_read(const char* table, const xstring& k) {
    for (const read_keys& r : keys_read) {
        if (std::strcmp(r.table, table) != 0) continue;
        for (const char* name : r.keys)
            if (name && k.length == std::strlen(name) && std::memcmp(k.data, name, k.length) == 0) return true;
    }
    return false;
}

// Appends to `unread` the keys of `t` that the server does not read, each with its dotted place.
void collect_unread(const config::toml_table* t, const char* table, const char* place, std::string& unread) {
    if (!t) return;
    for (auto* n = t->keys.first(); n; n = decltype(t->keys)::next(n)) {
        if (is_read(table, n->key)) continue;
        unread += unread.empty() ? "" : ", ";
        unread += place;
        unread += *place ? "." : "";
        unread.append(n->key.data, n->key.length);
    }
}

// A misspelt key would otherwise leave its default in force without a word ("prot = 5" starts
// on the default port): every key and table the server does not read is named, in one line.
void report_unread(const config::toml_table* root) {
    std::string unread;
    collect_unread(root, "", "", unread);
    const config::toml_value* server = config::toml_table_find(root, key("server"));
    collect_unread(server ? server->as_table() : nullptr, "server", "server", unread);
    const config::toml_value* users = config::toml_table_find(root, key("users"));
    collect_unread(users ? users->as_table() : nullptr, "users", "users", unread);
    const config::toml_value* list = config::toml_table_get(users, key("users_list"));
    const config::toml_value_array* elements = list ? list->as_array() : nullptr;
    for (uint64_t i = 0; elements && i < elements->size; ++i) {
        std::string place = "users.users_list[" + std::to_string(i + 1) + "]";
        collect_unread(elements->data[i]->as_table(), "users.users_list", place.c_str(), unread);
    }
    if (!unread.empty()) message("%s: not read by the server, ignored: %s\n", config_file_name, unread.c_str());
}

// True when the text holds no statement, only spaces, tabs, line ends and comments: such a file
// means what an empty one means. (The reader wants at least one statement, and a line end after
// the last comment.) A byte a comment may not hold leaves the text to the reader, which names it.
bool holds_no_statement(const xstring& text) {
    bool in_comment = false;
    for (uint64_t i = 0; i < text.length; ++i) {
        auto c = static_cast<unsigned char>(text.data[i]);
        bool line_end = c == '\n' || (c == '\r' && i + 1 < text.length && text.data[i + 1] == '\n');
        if (line_end) {
            in_comment = false;
        } else if (in_comment) {
            if (c <= 0x08 || (c >= 0x0a && c <= 0x1f) || c == 0x7f) return false;
        } else if (c == '#') {
            in_comment = true;
        } else if (c != ' ' && c != '\t') {
            return false;
        }
    }
    return true;
}

} // namespace

connection_settings& server_settings() {
    static connection_settings settings;
    return settings;
}

user_map& user_table() {
    // Never destroyed: connection workers may still read it while the process exits.
    static user_map* users = new user_map;
    return *users;
}

server_config server_config_load(const char* path) {
    xstring text = db::load_file_text(path);
    if (holds_no_statement(text)) text.resize(0);
    config::toml_reader reader;
    config::toml_reader_init(&reader);
    server_config result;
    if (reader.start_rule) {
        config::match_context context(reader.slots);
        const char* start = text.c_str(); // never null, also for an empty file
        reader.tree = config::match_node(reader.start_rule, start, text.length, &context);
        int64_t matched = reader.tree ? reader.tree->length : 0;
        if (!reader.tree || uint64_t(matched) < text.length) {
            // A statement that does not parse (a letter after a number, a NUL byte) would drop
            // everything after it; only a missing or empty file keeps the defaults.
            int64_t at = context.furthest_position ? context.furthest_position - start : matched;
            if (reader.tree && at < matched) at = matched;
            message("error at position: %d\n", static_cast<int32_t>(at));
            if (text.length > 0) result.usable = refuse("the text does not parse to its end");
        } else {
            reader.root = config::toml_build(reader.tree);
            if (!reader.root) result.usable = refuse("the document was refused");
        }
    }
    if (reader.root) {
        result.usable = load_port(reader.root, result.port) && load_users(reader.root);
        const config::toml_value* server = config::toml_table_find(reader.root, key("server"));
        if (result.usable && server && server->as_table()) {
            connection_settings& limits = server_settings();
            load_limit(server, "max_connections", max_connections_ceiling, limits.max_connections);
            load_limit(server, "login_timeout_ms", timeout_ceiling_ms, limits.login_timeout_ms);
            load_limit(server, "reply_timeout_ms", timeout_ceiling_ms, limits.reply_timeout_ms);
        }
        if (result.usable) report_unread(reader.root);
    }
    if (!result.usable) {
        // Nothing of a file that cannot be used counts.
        user_table().clear();
        user_table().count = 0;
        result.port = default_port;
    }
    config::toml_reader_free(&reader);
    return result;
}

} // namespace zu::server
