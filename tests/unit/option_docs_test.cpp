// The README's option table and the manual page's OPTIONS section are
// written by hand; they must name every option word of kelvo's table, and
// no other, and the README must describe each as the table does.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "kelvo/option_table.h"

namespace {

struct documented_word {
    std::string word;  // "-Et[1|2]"
    std::string summary;
};

std::vector<documented_word> table_words() {
    std::vector<documented_word> words{{std::string(kelvo::log_word.word), std::string(kelvo::log_word.summary)}};
    for (const auto& entry : kelvo::option_table) {
        words.push_back({kelvo::option_word_text(entry), std::string(entry.summary)});
    }
    words.push_back({std::string(kelvo::usage_word.word), std::string(kelvo::usage_word.summary)});
    for (const kelvo::word_entry* entry : kelvo::long_options) {
        words.push_back({std::string(entry->word), std::string(entry->summary)});
    }
    return words;
}

std::vector<std::string> lines_of(const char* path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.is_open()) << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The rows "| `-Et[1\|2]` | truncate empty tracks (...) |" of the table
// under "| option | effect |", the words as written there: a bar in a word
// must be escaped, or it would end the cell.
std::vector<documented_word> readme_rows(const std::vector<std::string>& lines) {
    std::vector<documented_word> rows;
    auto line = std::find(lines.begin(), lines.end(), "| option | effect |");
    if (line == lines.end() || ++line == lines.end()) {
        return rows;
    }
    for (++line; line != lines.end() && line->starts_with("| `"); ++line) {
        const std::size_t end = line->find("` | ", 3);
        if (end == std::string::npos || !line->ends_with(" |")) {
            ADD_FAILURE() << "a row of README.md's option table not in the shape | `word` | effect |: " << *line;
            continue;
        }
        const std::size_t summary = end + 4;
        rows.push_back({line->substr(3, end - 3), line->substr(summary, line->size() - 2 - summary)});
    }
    return rows;
}

// The words that follow .TP in the OPTIONS section, such as
// ".BR \-Et [ 1 | 2 ]" or ".BI \-L [dir]", written as the usage text writes
// them but for the argument's angle brackets: "-Et[1|2]", "-L[dir]".
std::vector<std::string> manual_words(const std::vector<std::string>& lines) {
    std::vector<std::string> words;
    auto line = std::find(lines.begin(), lines.end(), ".SH OPTIONS");
    const auto end = line == lines.end() ? line : std::find_if(line + 1, lines.end(), [](const std::string& l) {
        return l.starts_with(".SH ");
    });
    for (; line != end && line + 1 != end; ++line) {
        if (*line != ".TP") {
            continue;
        }
        std::string tag = *(line + 1);
        tag.erase(0, tag.find(' '));  // the macro
        std::erase(tag, ' ');
        words.push_back(replaced(tag, "\\-", "-"));
    }
    return words;
}

std::string without_angle_brackets(std::string word) {
    std::erase(word, '<');
    std::erase(word, '>');
    return word;
}

TEST(option_docs, ReadmeTableHasEveryOptionWordWithTheTablesEffect) {
    const std::vector<documented_word> rows = readme_rows(lines_of(KELVO_README));
    ASSERT_FALSE(rows.empty()) << "no option table in " << KELVO_README;
    std::vector<documented_word> words = table_words();
    for (auto& word : words) {
        word.word = replaced(word.word, "|", "\\|");
    }
    for (const auto& word : words) {
        const auto row = std::ranges::find(rows, word.word, &documented_word::word);
        if (row == rows.end()) {
            ADD_FAILURE() << "README.md's option table has no row for " << word.word;
        } else {
            EXPECT_EQ(row->summary, word.summary) << "README.md's row for " << word.word;
        }
    }
    for (const auto& row : rows) {
        EXPECT_TRUE(std::ranges::find(words, row.word, &documented_word::word) != words.end())
            << "README.md's option table has a row for " << row.word << ", which is no option word of kelvo";
    }
}

TEST(option_docs, ManualOptionsSectionHasEveryOptionWord) {
    const std::vector<std::string> tags = manual_words(lines_of(KELVO_MANUAL_PAGE));
    ASSERT_FALSE(tags.empty()) << "no OPTIONS section in " << KELVO_MANUAL_PAGE;
    std::vector<std::string> words;
    for (const auto& word : table_words()) {
        words.push_back(without_angle_brackets(word.word));
    }
    for (const auto& word : words) {
        EXPECT_TRUE(std::ranges::find(tags, word) != tags.end())
            << "the manual page's OPTIONS section has no entry for " << word;
    }
    for (const auto& tag : tags) {
        EXPECT_TRUE(std::ranges::find(words, tag) != words.end())
            << "the manual page's OPTIONS section has an entry for " << tag << ", which is no option word of kelvo";
    }
}

}  // namespace
