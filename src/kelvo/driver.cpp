#include "kelvo/driver.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "fileio/file_record.h"
#include "kelvo/collection.h"
#include "kelvo/file_guard.h"
#include "kelvo/file_names.h"
#include "kelvo/hints.h"
#include "kelvo/messages.h"
#include "kelvo/options.h"
#include "kelvo/output_file.h"
#include "kelvo/run_state.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "filters/run_context.h"
#include "filters/song_run.h"
#include "kelvo/file_streams.h"
#include "smf/diagnostics.h"

namespace kelvo {

namespace {

using fileio::files;

void close_everything_quietly() {
    fileio::file_close_quietly(files.input_file);
    fileio::file_close_quietly(files.output_file);
    fileio::file_close_quietly(files.log_file);
    fileio::file_close_quietly(files.temp_file);
    fileio::file_close_quietly(files.split_file);
    fileio::file_close_quietly(files.spool_file);
    fileio::file_close_quietly(files.stream_output);
}

// The name the log is named after: the output, else the input, whichever is
// a regular file under its own name (or, for the output, still to be made);
// else "kelvo".  A device such as /dev/null gives no name to a log.
std::string log_stem() {
    const auto& output = files.output_file.name;
    if (output && (!platform::name_taken(*output) || platform::names_regular_file(*output))) {
        return *output;
    }
    const auto& input = files.input_file.name;
    if (!run.standard_input && platform::names_regular_file(*input)) {
        return *input;
    }
    return std::string(default_log_stem);
}

planned_names plan_names(bool backup) {
    planned_names names;
    names.input = *files.input_file.name;
    if (run.standard_input) {
        names.input_stream = platform::identity_of(files.input_file.stream);
    }
    if (run.standard_output) {
        names.output = standard_output_name;
        names.output_stream = platform::identity_of_standard(1);
    } else {
        names.output = backup ? names.input : *files.output_file.name;
    }
    return names;
}

// The song goes to a temporary file first, since the writer goes back to
// fill in each chunk's length; the stream gets it once the run is done.
void write_through_temporary_file() {
    fileio::file_open_temp(files.output_file, temp_directory());
}

// A song on a terminal is a screenful of noise, and may send the terminal
// commands of its own.
[[noreturn]] void refuse_terminal_output() {
    fatal_exit_noted(1, "error: the output is a terminal, and a song is not written to one.\n",
                     {{}, std::string(terminal_hint)});
}

// The mode and group of the input, which its cleaned song takes.
output_in_making replacing_the_input(const std::string& name) {
    output_in_making plan;
    plan.target = name;
    plan.replace = true;
    struct stat st {};
    if (::fstat(::fileno(files.input_file.stream), &st) == 0) {
        plan.mode = st.st_mode & 07777;
        plan.group = st.st_gid;
    } else {
        plan.mode = 0600;
    }
    return plan;
}

// An output that is no regular file (a FIFO, a device) is opened as it is,
// and gets the song only at the end.
void open_output_as_it_is(fileio::file_record& output) {
    fileio::file_open(output, "wb");
    if (platform::is_terminal(output.stream)) {
        refuse_terminal_output();
    }
    // Named as /dev/stdout: a message there would land in the song.
    if (platform::same_object(platform::identity_of(output.stream), platform::identity_of_standard(1))) {
        run.messages_to_stderr = true;
    }
    if (!platform::identity_of(output.stream).regular) {
        // Never removed, written only at the end.
        files.stream_output = std::move(output);
        output = fileio::file_record{};
        write_through_temporary_file();
    }
}

// Names every derived file and refuses clashes, and an output that would
// replace a song unasked, before anything is created, emptied or renamed;
// then opens the input (a FIFO waits until here) and the output.
void settle_files() {
    auto& input = files.input_file;
    auto& output = files.output_file;
    const bool backup = !output.name && !run.standard_output;
    if (run.standard_output && platform::identity_of_standard(1).valid && platform::is_terminal_descriptor(1)) {
        refuse_terminal_output();
    }
    planned_names names = plan_names(backup);
    if (backup) {
        // No backup file is made (the input keeps its name until the result
        // replaces it in one rename), but one left by an earlier run may be
        // the only copy of the song.
        names.backup = derived_name(names.output, ".BAK");
    }
    if (options.log) {
        names.log = derived_name(log_stem(), ".LOG");
    }
    check_planned_names(names);
    std::optional<output_in_making> plan;
    if (!backup && !run.standard_output) {
        plan = plan_output(*output.name);
        if (plan) {
            check_output_file(output, *plan);
        }
    }
    if (!input.is_open()) {
        fileio::file_open(input, "rb");
    }

    if (backup) {
        output.name = names.output;
        run.backup_mode = true;
        open_output_beside(output, replacing_the_input(names.output));
    } else if (run.standard_output) {
        files.stream_output.name = standard_output_name;
        fileio::file_open_standard(files.stream_output, 1);
        write_through_temporary_file();
    } else if (plan) {
        // A private song stays private: the result has no permission the
        // input lacks.
        if (struct stat st {}; !run.standard_input && ::fstat(::fileno(input.stream), &st) == 0 && S_ISREG(st.st_mode)) {
            plan->mode &= static_cast<mode_t>(~(~st.st_mode & 0777));
        }
        // The file the shell sent standard output to: a message there would
        // land in the song's place.
        if (platform::same_object(platform::identity_of_name(plan->target), platform::identity_of_standard(1))) {
            run.messages_to_stderr = true;
        }
        open_output_beside(output, *plan);
    } else {
        open_output_as_it_is(output);
    }
    if (names.log) {
        files.log_file.name = *names.log;
    }
}

// Puts the output in place (on stable storage first); a late interrupt can
// no longer undo a finished run.
void finish_output() {
    if (files.stream_output.is_open()) {
        // Once a byte of the song is out it cannot be taken back: an
        // interrupt during the copy would leave part of the song, or all of
        // it, behind a run that failed.
        platform::ignore_interrupts_for_good();
        fileio::file_copy(files.output_file, files.stream_output);
        fileio::file_close(files.stream_output);
        fileio::file_close(files.output_file);
        fileio::file_remove_created(files.output_file);
        return;
    }
    put_output_in_place(files.output_file);
}

void run_passes(int argc, const char* const* argv) {
    platform::note_standard_descriptors();
    answer_help_or_version(argc, argv);
    choose_message_stream(argc, argv);
    choose_engine(argc, argv);
    platform::arm_interrupts(on_interrupt);
    console_notice("%s", banner);
    parse_arguments(argc, argv);
    if (options.collection) {
        if (options.help) {
            usage(1);
        }
        throw run_exit{run_collection()};
    }
    if (!files.input_file.name || options.help) {
        if (files.output_file.name) {
            check_planned_names(plan_names(false));
            if (const auto plan = plan_output(*files.output_file.name)) {
                check_output_file(files.output_file, *plan);
            }
            fileio::file_open(files.output_file, "wb");
        }
        usage(1);
    }
    // Backup mode would need a file to replace.
    if (run.standard_input && !files.output_file.name && !run.standard_output) {
        fatal_exit(1, "error: the input is standard input, so an output must be named ('-' for standard output).\n");
    }
    settle_files();
    if (files.log_file.name) {
        fileio::file_open(files.log_file, "wt");
        log_print("%s", banner);
    }

    console_diagnostics diag;
    filters::run_context ctx(diag, options);
    file_source input(files.input_file);
    file_sink output(files.output_file);
    file_scratch scratch;
    filters::run_song(ctx, input, output, scratch);
    output.flush();

    // The log is whole before the output is made safe: a log that can not
    // be written fails the run while the input can still be given back.
    diag.hold_console();
    filters::finish_song(ctx);
    if (files.log_file.is_open()) {
        fileio::file_flush(files.log_file);
    }
    finish_output();
    diag.release_console();
    close_everything_quietly();
}

}  // namespace

void reset_all_state() {
    close_everything_quietly();
    platform::disarm_interrupts();
    files = fileio::file_records{};
    options = option_words{};
    run = run_state{};
}

int run_kelvo(int argc, const char* const* argv) {
    reset_all_state();
    int status = 0;
    try {
        try {
            run_passes(argc, argv);
        } catch (const smf::run_failure& failure) {
            fatal_run_failure(failure);
        } catch (const fileio::file_failure& failure) {
            fatal_file_failure(failure);
        } catch (const std::bad_alloc&) {
            fatal_exit_noted(2, smf::info(smf::defect::memory_exhausted).format, {});
        } catch (const std::exception&) {
            // Nothing should get here; if anything does, the user's file
            // still gets its name back.
            fatal_exit_noted(2, smf::info(smf::defect::internal_error).format, {});
        }
    } catch (const run_exit& exit) {
        status = exit.status;
    }
    close_everything_quietly();
    std::fflush(stdout);
    return status;
}

}  // namespace kelvo
