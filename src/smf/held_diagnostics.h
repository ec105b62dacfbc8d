// A run's report held back: what a run that may be thrown away would have
// said, passed on only once it stands, progress lines included, so that
// what stands reads as it would have.  Polls go through at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "smf/diagnostics.h"

namespace smf {

class held_diagnostics final : public diagnostics {
public:
    explicit held_diagnostics(diagnostics& to) : to_(to) {}

    bool logging() const override { return to_.logging(); }
    void log(std::string_view text) override {
        if (released_) {
            to_.log(text);
        } else {
            hold(said::log, defect::none, text);
        }
    }
    void progress(std::string_view text) override {
        if (released_) {
            to_.progress(text);
        } else {
            hold(said::progress, defect::none, text);
        }
    }
    void report(std::string_view text) override {
        if (released_) {
            to_.report(text);
        } else {
            hold(said::report, defect::none, text);
        }
    }
    void warning(defect kind, std::string_view text) override {
        if (released_) {
            to_.warning(kind, text);
        } else {
            hold(said::warning, kind, text);
        }
    }
    void poll() override { to_.poll(); }

    bool warned(defect kind) const {
        for (const line& l : lines_) {
            if (l.what == said::warning && l.kind == kind) {
                return true;
            }
        }
        return false;
    }

    // Passes on what was held, in its order, and holds nothing more.
    void release() {
        for (const line& l : lines_) {
            const std::string_view text(text_.data() + l.start, l.length);
            switch (l.what) {
                case said::log:
                    to_.log(text);
                    break;
                case said::progress:
                    to_.progress(text);
                    break;
                case said::report:
                    to_.report(text);
                    break;
                case said::warning:
                    to_.warning(l.kind, text);
                    break;
            }
        }
        lines_.clear();
        text_.clear();
        released_ = true;
    }

private:
    enum class said : unsigned char { log, progress, report, warning };
    struct line {
        said what;
        defect kind;
        std::size_t start;
        std::size_t length;
    };

    void hold(said what, defect kind, std::string_view text) {
        // The log's lines, the most of them, run together into one piece.
        if (what == said::log && !lines_.empty() && lines_.back().what == said::log) {
            lines_.back().length += text.size();
        } else {
            lines_.push_back({what, kind, text_.size(), text.size()});
        }
        text_ += text;
    }

    diagnostics& to_;
    // One buffer for every text, not a string a line.
    std::string text_;
    std::vector<line> lines_;
    bool released_ = false;
};

}  // namespace smf
