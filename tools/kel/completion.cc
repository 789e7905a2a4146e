// SPDX-License-Identifier: MIT
// The bash completion of kel, written from the help texts of the commands: their options, the
// values of options and words that take one of a few, and where file names go.
#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "help_text.h"

namespace kel::cli {

namespace {

// Values of placeholders that the help texts name in prose only: the DBM types that come with
// the library (the built-in one and the gdbm module).
constexpr std::pair<std::string_view, std::string_view> kPlaceholderValues[] = {
    {"TYPE", "sdbm gdbm"},
};
// Placeholders that stand for a file name (PARAMS: the sqlite3 driver's database file).
constexpr std::string_view kFilePlaceholders[] = {"FILE", "TSV", "PARAMS"};
// A placeholder that stands for the action terms of the command's help ("get KEY", ...).
constexpr std::string_view kActionPlaceholder = "ACTION";
// How a word of a form reads in the script: any word, or a file name.
constexpr std::string_view kAnyWord = "@any";
constexpr std::string_view kFileWord = "@file";

// What a command takes, as the script needs it.
struct Syntax {
    std::vector<std::string> options;
    // The options that take a value, with the words the value may be ("@file" for a file).
    std::map<std::string, std::vector<std::string>> values;
    // The forms of the command's positional words: literal words ("md4|md5|sha1" for one of
    // several), "@any" and "@file", each with "..." when it repeats.
    std::vector<std::vector<std::string>> forms;
};

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    for (std::size_t at = 0; (at = text.find_first_not_of(' ', at)) != std::string_view::npos;) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        words.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

bool is_option(std::string_view w) {
    return w.size() >= 2 && w[0] == '-' && w != "--";
}

std::string strip(std::string_view w, std::string_view chars) {
    const std::size_t first = w.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    return std::string(w.substr(first, w.find_last_not_of(chars) - first + 1));
}

void add_unique(std::vector<std::string> &list, const std::string &item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// Notes an option and, when spec is not empty, that it takes a value spec says: literal words
// ("sqlite3|pgsql", "full"), or a placeholder ("TYPE", "N").
void add_option(Syntax &s, const std::string &option, std::string_view spec) {
    add_unique(s.options, option);
    if (spec.empty()) return;
    std::vector<std::string> &values = s.values[option];
    const std::string word = strip(spec, "[]");
    if (word.empty()) return;
    if (word[0] >= 'A' && word[0] <= 'Z') {
        for (const auto &[name, list] : kPlaceholderValues) {
            if (word == name)
                for (const std::string &v : words_of(list)) add_unique(values, v);
        }
        if (std::find(std::begin(kFilePlaceholders), std::end(kFilePlaceholders), word) !=
            std::end(kFilePlaceholders))
            add_unique(values, std::string(kFileWord));
        return;
    }
    for (std::size_t at = 0; at <= word.size();) {
        const std::size_t bar = std::min(word.find('|', at), word.size());
        if (bar > at) add_unique(values, word.substr(at, bar - at));
        at = bar + 1;
    }
}

// A positional word of a form as the script reads it.
std::string positional(std::string_view word) {
    std::string w = strip(word, "[]");
    const bool repeats = w.ends_with("...");
    if (repeats) w.resize(w.size() - 3);
    if (!w.empty() && w[0] >= 'A' && w[0] <= 'Z') {
        const bool file = std::find(std::begin(kFilePlaceholders), std::end(kFilePlaceholders),
                                    w) != std::end(kFilePlaceholders);
        w = std::string(file ? kFileWord : kAnyWord);
    }
    return repeats ? w + "..." : w;
}

// Reads the words of a usage form (or a note, or an action term): option groups in brackets
// give options and their values; an option outside brackets that takes a value (as the
// command's terms say) is followed by it; the rest are the positional words, which go to
// *form when form is not null.
void read_form(Syntax &s, const std::vector<std::string> &words, std::vector<std::string> *form) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        if (w.starts_with("[-")) {
            // "[--type TYPE]", "[--bcrypt | --md5 | --sha1]": up to the closing bracket.
            std::vector<std::string> group;
            int depth = 0;
            for (; i < words.size(); ++i) {
                for (char c : words[i]) depth += c == '[' ? 1 : c == ']' ? -1 : 0;
                group.push_back(strip(words[i], "[]"));
                if (depth <= 0) break;
            }
            for (std::size_t g = 0; g < group.size(); ++g) {
                if (!is_option(group[g])) continue;
                const bool valued =
                    g + 1 < group.size() && group[g + 1] != "|" && !is_option(group[g + 1]);
                add_option(s, group[g], valued ? std::string_view(group[g + 1]) : "");
            }
        } else if (is_option(w)) {
            add_unique(s.options, w);
            if (s.values.count(w) != 0) ++i;  // its value
        } else if (form != nullptr) {
            form->push_back(positional(w));
        }
    }
}

Syntax syntax_of(const Command &cmd) {
    const HelpText doc = parse_help(cmd.help);
    Syntax s;
    // The terms first: they say which options outside brackets take a value.
    std::vector<std::string> actions;
    for (const HelpText::Block &block : doc.blocks) {
        if (block.kind != HelpText::Kind::kTerms) continue;
        for (const HelpText::Entry &e : block.entries) {
            if (e.term.starts_with("-")) {
                // "-d, --decode", "--type TYPE", "--style full".
                const std::vector<std::string> words = words_of(e.term);
                std::vector<std::string> names;
                std::string spec;
                for (const std::string &w : words) {
                    const std::string name = strip(w, ",");
                    if (is_option(name) && spec.empty())
                        names.push_back(name);
                    else if (spec.empty())
                        spec = w;
                }
                for (const std::string &name : names) add_option(s, name, spec);
            } else if (e.term[0] >= 'a' && e.term[0] <= 'z') {
                // "get [--raw] KEY...", "incr KEY N, decr KEY N": one action each.
                std::string_view rest = e.term;
                for (std::size_t comma; (comma = rest.find(", ")) != std::string_view::npos;) {
                    actions.emplace_back(rest.substr(0, comma));
                    rest.remove_prefix(comma + 2);
                }
                actions.emplace_back(rest);
            }
        }
    }
    for (const std::string &note : doc.notes) read_form(s, words_of(strip(note, "()")), nullptr);
    for (const std::string &text : doc.forms) {
        std::vector<std::string> words = words_of(text);
        words.erase(words.begin(), words.begin() + std::min<std::size_t>(2, words.size()));
        std::vector<std::string> form;
        read_form(s, words, &form);
        const auto at = std::find(form.begin(), form.end(), kAnyWord);
        const bool has_actions =
            std::find(words.begin(), words.end(), kActionPlaceholder) != words.end();
        if (!has_actions || at == form.end()) {
            s.forms.push_back(form);
            continue;
        }
        // ACTION: one form for each action, in its place.
        for (const std::string &action : actions) {
            std::vector<std::string> with(form.begin(), at);
            read_form(s, words_of(action), &with);
            with.insert(with.end(), at + 1, form.end());
            s.forms.push_back(with);
        }
    }
    add_unique(s.options, "-h");
    add_unique(s.options, "--help");
    return s;
}

std::string join(const std::vector<std::string> &items, std::string_view sep) {
    std::string out;
    for (const std::string &item : items) {
        if (!out.empty()) out += sep;
        out += item;
    }
    return out;
}

// A word in single quotes for the shell.
std::string quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The part of the script that does not depend on the commands.
constexpr const char kLogic[] = R"bash(
# Replies with the words of $1 (or file names, for "@file") that start with $cur, each once.
_kel_reply() {
    local w files=
    local -a words=()
    local -A seen=()
    for w in $1; do
        [[ -n ${seen[$w]} ]] && continue
        seen[$w]=1
        if [[ $w == @file ]]; then files=1; else words+=("$w"); fi
    done
    mapfile -t COMPREPLY < <(compgen -W "${words[*]}" -- "$cur")
    if [[ -n $files ]]; then
        local -a names
        mapfile -t names < <(compgen -f -- "$cur")
        COMPREPLY+=("${names[@]}")
        compopt -o filenames 2>/dev/null
    fi
    return 0
}

_kel() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        _kel_reply "$_kel_commands help -h --help --version"
        return 0
    fi
    local cmd=${COMP_WORDS[1]}
    if [[ $cmd == help ]]; then
        ((COMP_CWORD == 2)) && _kel_reply "$_kel_commands"
        return 0
    fi
    [[ -n ${_kel_options[$cmd]+set} ]] || return 0

    # The words before the current one: options, their values, and the positional words.
    # "--type=gdbm" comes as "--type", "=", "gdbm" where "=" breaks words.
    local i w pending= ended=
    local -a words=()
    for ((i = 2; i < COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        if [[ -n $pending ]]; then
            [[ $w == = ]] || pending=
            continue
        fi
        if [[ -z $ended && $w == -- ]]; then
            ended=1
        elif [[ -z $ended && $w == -?* ]]; then
            [[ " ${_kel_valued[$cmd]} " == *" $w "* ]] && pending=$w
        else
            words+=("$w")
        fi
    done
    if [[ -n $pending ]]; then
        [[ $cur == = ]] && cur=
        _kel_reply "${_kel_values["$cmd $pending"]}"
        return 0
    fi
    if [[ -z $ended && $cur == -* ]]; then
        _kel_reply "${_kel_options[$cmd]}"
        return 0
    fi

    # A positional word: what each form of the command allows in this place, among the forms
    # that the words before it fit.
    local n=${#words[@]} form tok j fits choices=
    local -a forms toks
    IFS=';' read -ra forms <<<"${_kel_forms[$cmd]}"
    for form in "${forms[@]}"; do
        read -ra toks <<<"$form"
        fits=1
        for ((j = 0; j <= n; j++)); do
            tok=${toks[j]}
            if [[ -z $tok ]] && ((${#toks[@]})) && [[ ${toks[-1]} == *... ]]; then
                tok=${toks[-1]}
            fi
            [[ -z $tok ]] && { fits=; break; }
            tok=${tok%...}
            ((j == n)) && break
            [[ $tok == @* || "|$tok|" == *"|${words[j]}|"* ]] || { fits=; break; }
        done
        [[ -n $fits ]] || continue
        if [[ $tok == @file ]]; then
            choices+=" @file"
        elif [[ $tok != @any ]]; then
            choices+=" ${tok//|/ }"
        fi
    done
    _kel_reply "$choices"
    return 0
}

complete -F _kel kel
)bash";

}  // namespace

void write_completion(std::span<const Command *const> commands, FILE *out) {
    fputs(
        "# bash completion for kel, written by \"kel --bash-completion\" from the help texts of\n"
        "# its commands.\n",
        out);
    std::vector<std::string> names;
    for (const Command *c : commands) names.emplace_back(c->name);
    fprintf(out, "_kel_commands=%s\n", quoted(join(names, " ")).c_str());

    std::string options, valued, values, forms;
    for (const Command *c : commands) {
        const Syntax s = syntax_of(*c);
        const std::string key = std::string("[") + c->name + "]=";
        options += "    " + key + quoted(join(s.options, " ")) + "\n";
        std::vector<std::string> with_value;
        for (const auto &[option, list] : s.values) {
            with_value.push_back(option);
            if (!list.empty())
                values += "    [" + quoted(std::string(c->name) + " " + option) +
                          "]=" + quoted(join(list, " ")) + "\n";
        }
        valued += "    " + key + quoted(join(with_value, " ")) + "\n";
        std::vector<std::string> joined;
        for (const std::vector<std::string> &f : s.forms) joined.push_back(join(f, " "));
        forms += "    " + key + quoted(join(joined, ";")) + "\n";
    }
    fprintf(out, "declare -A _kel_options=(\n%s)\n", options.c_str());
    fprintf(out, "declare -A _kel_valued=(\n%s)\n", valued.c_str());
    fprintf(out, "declare -A _kel_values=(\n%s)\n", values.c_str());
    fprintf(out, "declare -A _kel_forms=(\n%s)\n", forms.c_str());
    fputs(kLogic, out);
}

}  // namespace kel::cli
