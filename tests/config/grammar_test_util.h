// Small grammars for the grammar engine tests: read, numbered and linked the way the TOML reader
// does it, and matched against texts.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/xstring.h"
#include "config/grammar_match.h"

namespace zu::config::testing {

// A grammar read, numbered and linked the way the TOML reader does it, with natives bound by
// rule name.
struct linked_grammar {
    std::string text;
    grammar_node* root = nullptr;
    rule_slots* slots = rule_slots_make(grammar_slot_count);
    std::vector<std::string> names; // by rule number
    bool linked = false;

    explicit linked_grammar(std::string t,
                            std::vector<std::pair<std::string, native_matcher>> bound = {})
        : text(std::move(t)) {
        grammar_error e{255, nullptr};
        const uint64_t n = text.size();
        root = read_grammar(text.data(), &n, &e);
        if (!root) return;
        rule_name_map by_name;
        uint16_t number = 0;
        for (auto* c = root->children.head; c; c = c->next, ++number) {
            const grammar_node* id = c->item->children.head->item;
            names.emplace_back(id->start, id->end);
            *by_name.get_or_insert(
                adt::text_view{id->start, static_cast<uint64_t>(id->end - id->start)}) =
                rule_entry{number, c->item};
        }
        native_matcher_map natives;
        for (const auto& [name, matcher] : bound) {
            const auto* found = by_name.find(adt::text_view::from_cstr(name.c_str()));
            if (found && natives.insert(found->value.number, matcher)) natives.count++;
        }
        linked = true;
        for (auto* c = root->children.head; c; c = c->next) {
            if (!link_grammar(c->item, &by_name, slots, &natives)) linked = false;
        }
    }
    ~linked_grammar() {
        if (root) grammar_node_free(root);
        rule_slots_free(slots);
        delete slots;
    }

    const grammar_node* start() const { return root->children.head->item; }

    // "'leaf'", "(group members)", "rule'text'" for a childless rule node, "rule(children)".
    std::string shape(const parse_node* n) const {
        const std::string text(n->start, static_cast<size_t>(n->length));
        std::string s;
        if (n->kind == 1) return "'" + text + "'";
        if (n->kind >= 2) s = n->kind - 2u < names.size() ? names[n->kind - 2] : "?";
        if (!n->children) return n->kind == 0 ? "()" : s + "'" + text + "'";
        s += "(";
        for (uint64_t i = 0; i < n->children->count; ++i) {
            s += (i ? " " : "") + shape(n->children->items[i]);
        }
        return s + ")";
    }
};

// One match of input against a grammar's start rule.
struct matched {
    adt::xstring input;
    match_context context;
    parse_node* tree = nullptr;
    std::string shape;

    matched(const linked_grammar& g, const std::string& text)
        : input(adt::xstring::from_bytes(text.data(), text.size())), context(g.slots) {
        tree = match_node(g.start(), input.c_str(), input.length, &context);
        shape = tree ? g.shape(tree) : "null";
    }
    ~matched() {
        if (tree) parse_node_free(tree);
    }
    int64_t furthest() const {
        return context.furthest_position ? context.furthest_position - input.c_str() : -1;
    }
    int64_t length() const { return tree ? tree->length : -1; }
};

} // namespace zu::config::testing
