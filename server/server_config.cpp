#include "server/server_config.h"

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

void load_users(const config::toml_table* root) {
    const config::toml_value* users = config::toml_table_find(root, key("users"));
    if (!users || !users->as_table()) return;
    const config::toml_value* list = config::toml_table_get(users, key("users_list"));
    const config::toml_value_array* elements = list ? list->as_array() : nullptr;
    if (!elements) return;
    for (uint64_t i = 0; i < elements->size; ++i) {
        const config::toml_table* entry = elements->data[i]->as_table();
        if (!entry) continue;
        const config::toml_value* name = config::toml_table_find(entry, key("name"));
        const config::toml_value* digest = config::toml_table_find(entry, key("password"));
        if (!name || !digest || !name->as_string() || !digest->as_string()) continue;
        if (user_table().insert(*name->as_string(), *digest->as_string())) ++user_table().count;
    }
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

uint16_t server_config_load(const char* path) {
    xstring text = db::load_file_text(path);
    config::toml_reader reader;
    config::toml_reader_init(&reader);
    uint16_t port = default_port;
    if (reader.start_rule) {
        config::match_context context(reader.slots);
        const char* start = text.c_str(); // never null, also for an empty file
        reader.tree = config::match_node(reader.start_rule, start, text.length, &context);
        if (!reader.tree) {
            int64_t at = context.furthest_position ? context.furthest_position - start : 0;
            message("error at position: %d\n", static_cast<int32_t>(at));
        } else {
            reader.root = config::toml_build(reader.tree);
        }
    }
    if (reader.root) {
        const config::toml_value* server = config::toml_table_find(reader.root, key("server"));
        if (server && server->as_table()) {
            const config::toml_value* value = config::toml_table_get(server, key("port"));
            if (value && value->as_integer()) port = static_cast<uint16_t>(static_cast<uint64_t>(*value->as_integer()));
            connection_settings& limits = server_settings();
            load_limit(server, "max_connections", max_connections_ceiling, limits.max_connections);
            load_limit(server, "login_timeout_ms", timeout_ceiling_ms, limits.login_timeout_ms);
            load_limit(server, "reply_timeout_ms", timeout_ceiling_ms, limits.reply_timeout_ms);
        }
        load_users(reader.root);
    }
    config::toml_reader_free(&reader);
    return port;
}

} // namespace zu::server
