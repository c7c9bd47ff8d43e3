// A receiver without a thread, for feeding the stream parser directly: the
// caller queues the chunks itself. The parser's tests and its fuzz targets
// share it.
#pragma once

#include "protocol/CDataParser.h"

#include <cstddef>
#include <cstdint>
#include <deque>

class QueueReceiver : public CReceiver {
public:
    ~QueueReceiver() override
    {
        for (CData* record : queue) {
            delete record;
        }
    }
    CData* getQHead() override
    {
        if (queue.empty()) {
            return nullptr;
        }
        CData* head = queue.front();
        queue.pop_front();
        return head;
    }
    CData* getQAt(std::size_t index) override { return index < queue.size() ? queue[index] : nullptr; }
    void pushQTail(CData* record) override { queue.push_back(record); }
    void shutdown() override {}
    void startThread() override {}
    void threadRoutine() override {}

    std::deque<CData*> queue;
};

// A QueueReceiver that hands out each queued chunk with the number of the
// last write made before it was read, as a connection's receiver stamps it
// (CDataReceiver::numberWrite).
class StampingReceiver : public QueueReceiver {
public:
    void push(CData* record, std::uint64_t writesBefore)
    {
        pushQTail(record);
        stamps.push_back(writesBefore);
    }
    CData* takeQHead(std::uint64_t& writesBefore) override
    {
        writesBefore = stamps.empty() ? 0 : stamps.front();
        if (!stamps.empty()) {
            stamps.pop_front();
        }
        return getQHead();
    }
    std::deque<std::uint64_t> stamps;
};
