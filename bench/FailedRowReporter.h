#pragma once

#include <memory>
#include <string>
#include <utility> // for std::move
#include <vector>

#include <benchmark/benchmark.h>

// The display reporter the command line asks for, noting each row a
// benchmark skipped with an error (its peer did not start, a transfer
// failed). Google Benchmark prints such a row and carries on; the program
// should still fail at the end, so a script or CI running it notices.
// Repetitions of a row that fail alike are noted once.
class FailedRowReporter : public benchmark::BenchmarkReporter {
public:
    FailedRowReporter()
        : display_(benchmark::CreateDefaultDisplayReporter())
    {
    }

    FailedRowReporter(const FailedRowReporter&) = delete;
    FailedRowReporter& operator=(const FailedRowReporter&) = delete;
    FailedRowReporter(FailedRowReporter&&) = delete;
    FailedRowReporter& operator=(FailedRowReporter&&) = delete;

    bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

    void ReportRuns(const std::vector<Run>& report) override
    {
        display_->ReportRuns(report);
        for (const Run& run : report) {
            if (!run.error_occurred)
                continue;
            std::string row = run.benchmark_name() + ": " + run.error_message;
            if (failed_.empty() || failed_.back() != row)
                failed_.push_back(std::move(row));
        }
    }

    void Finalize() override { display_->Finalize(); }

    // "name: message" of each failed row, in the order they ran.
    [[nodiscard]] const std::vector<std::string>& failed() const { return failed_; }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> display_;
    std::vector<std::string> failed_;
};
