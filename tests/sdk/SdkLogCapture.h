// Captures the SDK's log lines while it lives, without date, thread and
// level ("Class::method, text"), from any thread.
//
// The logger it makes current lives as long as the process: a test's
// capture ends before its fixture stops the SDK's threads, and a thread that
// took the logger just before the capture ended may still be logging
// through it.
#pragma once

#include "base/CLogger.h"
#include "base/CScanningSDK.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace vxtest {

class SdkLogCapture {
public:
    explicit SdkLogCapture(DWORD mask = CLogger::kDefaultMask)
    {
        {
            std::lock_guard lock(mutex());
            lines().clear();
        }
        logger().setMask(mask);
        CScanningSDK::SetLogger(&logger());
    }
    ~SdkLogCapture() { CScanningSDK::SetLogger(nullptr); }
    SdkLogCapture(const SdkLogCapture&) = delete;
    SdkLogCapture& operator=(const SdkLogCapture&) = delete;

    // The lines that hold `part`, in order.
    static std::vector<std::string> linesWith(const std::string& part)
    {
        std::lock_guard lock(mutex());
        std::vector<std::string> found;
        for (const std::string& line : lines())
            if (line.find(part) != std::string::npos)
                found.push_back(line);
        return found;
    }
    static std::size_t count(const std::string& part) { return linesWith(part).size(); }
    static void clear()
    {
        std::lock_guard lock(mutex());
        lines().clear();
    }

private:
    static void take(int, std::string line)
    {
        std::size_t at = 0;
        for (int commas = 0; commas < 3 && at != std::string::npos; ++commas) {
            at = line.find(',', at);
            at = at == std::string::npos ? at : at + 1;
        }
        std::lock_guard lock(mutex());
        lines().push_back(at == std::string::npos ? line : line.substr(at));
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> captured;
        return captured;
    }
    static CLogger& logger()
    {
        static CLogger* const capture = new CLogger(CLogger::createCustomizeLogger(0, &SdkLogCapture::take));
        return *capture;
    }
};

}  // namespace vxtest
