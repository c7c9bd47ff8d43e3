/*
 * Counts repeated failure lines per method and kind. failed logs the first failure of a run and
 * only increments the count after that. succeeded, endRuns and end take the matching runs out of
 * the list under the lock, then log a closing count line outside it. m_running lets take return
 * without locking when no run exists.
 */
#include "CLogRepeats.h"

#include "CScanningSDK.h"

#include <algorithm>
#include <iterator>

void CLogRepeats::failed(int bit, const char* method, const std::string& kind, const std::string& text)
{
    {
        std::lock_guard lock(m_mutex);
        // A linear search by method and kind. A repeat of a run only increments its count and
        // returns without logging.
        for (Run& run : m_runs) {
            if (run.method == method && run.kind == kind) {
                ++run.count;
                return;
            }
        }
        // A new run starts with a count of 1. Its line is the only one logged until the run ends.
        m_runs.push_back(Run{bit, method, kind, 1});
        m_running.store(true);
    }
    SDK_LOG(bit, method, text);
}

void CLogRepeats::endRuns(const char* method)
{
    logEnded(take(method));
}

void CLogRepeats::end()
{
    logEnded(take(nullptr));
}

std::vector<CLogRepeats::Run> CLogRepeats::take(const char* method)
{
    std::vector<Run> taken;
    // Without any run, returns empty without taking the lock.
    if (!m_running.load())
        return taken;
    std::lock_guard lock(m_mutex);
    const auto ends = [&](const Run& run) { return method == nullptr || run.method == method; };
    std::copy_if(m_runs.begin(), m_runs.end(), std::back_inserter(taken), ends);
    // The same predicate is applied to copy and to erase, so each run taken out is logged once.
    m_runs.erase(std::remove_if(m_runs.begin(), m_runs.end(), ends), m_runs.end());
    m_running.store(!m_runs.empty());
    return taken;
}

void CLogRepeats::logEnded(const std::vector<Run>& runs)
{
    for (const Run& run : runs) {
        // A run of one was already logged when it started, so only runs with a count above one get
        // a closing line.
        if (run.count > 1)
            SDK_LOG(run.bit, run.method, run.kind + " " + std::to_string(run.count) + " times in a row.");
    }
}
