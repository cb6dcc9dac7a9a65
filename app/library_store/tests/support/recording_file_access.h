#pragma once

// File access that records every start and stop, for the import queue's tests: access that
// started must be stopped exactly once.

#include <map>
#include <set>
#include <vector>

#include "platform/file_access/file_access.h"

namespace quillary::library_store::testing {

class RecordingFileAccess final : public FileAccess {
public:
    bool start(const URL& url) override {
        starts.push_back(url);
        const bool started = !refused.contains(url);
        if (started) ++held_[url];
        return started;
    }
    void stop(const URL& url) override {
        stops.push_back(url);
        if (--held_[url] == 0) held_.erase(url);
    }

    // Started and not stopped yet, with their counts; a stop without a start shows as a negative count.
    const std::map<URL, int>& held() const { return held_; }
    bool balanced() const { return held_.empty(); }

    std::set<URL> refused;  // start answers false for these
    std::vector<URL> starts;
    std::vector<URL> stops;

private:
    std::map<URL, int> held_;
};

}  // namespace quillary::library_store::testing
