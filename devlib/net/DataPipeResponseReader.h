// The client's reading of what a data-pipe server sends (DataPipeProtocol.h), without any
// socket: bytes go in as they arrive, events come out one at a time.
//
// First the open response to the request begin() announced, then one answer per item request
// announced with expect(), in order. Every field is checked before use: the echoed code and
// IDs, the result, and the data size (0 unless an item was read, never above the maxDataSize
// the open response announced nor above the reader's own limit). Anything else is a fault,
// after which the reader takes nothing more until begin() starts a new exchange.
#pragma once

#include "devlib/net/DataPipeProtocol.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace vesk {

class CDataPipeResponseReader {
public:
    enum class Event {
        None,     // more bytes needed
        Opened,   // open response 'q'
        Refused,  // open response 'r'
        Item,     // 'R' answered 'q': item() and itemData() hold it
        Empty,    // 'R' answered 'r': the reader's copy is empty
        Answer,   // any other request answered
        Fault,    // the stream broke the protocol: fault() says how
    };

    // itemSize: the record's size; dataLimit: the most data bytes this reader takes per item.
    CDataPipeResponseReader(std::size_t itemSize, std::uint32_t dataLimit);

    void begin(std::uint32_t pipeId, std::uint32_t clientId);
    // An item request sent; its answer is expected after those sent before.
    void expect(char code);
    std::size_t outstanding() const { return _outstanding.size(); }

    // Takes bytes from data up to the first event; `used` tells how many it took.
    Event read(const std::byte* data, std::size_t size, std::size_t& used);

    const StDataPipeOpenResp& openResponse() const { return _open; }
    std::span<const std::byte> item() const { return _item; }
    std::span<const std::byte> itemData() const { return {_data.data(), _dataSize}; }
    const std::string& fault() const { return _fault; }

private:
    enum class Stage { Idle, OpenResponse, Response, Record, Data, Broken };

    // Fills the current stage's bytes; true when they are complete.
    bool _fill(std::byte* target, std::size_t want, const std::byte* data, std::size_t size,
               std::size_t& used);
    Event _fail(std::string text);
    Event _onOpenResponse();
    Event _onResponse();

    const std::size_t _itemSize;
    const std::uint32_t _dataLimit;
    std::uint32_t _pipeId = 0;
    std::uint32_t _clientId = 0;
    Stage _stage = Stage::Idle;
    std::size_t _have = 0;  // bytes of the current stage received
    std::deque<char> _outstanding;
    StDataPipeOpenResp _open{};
    StDataItemResp _response{};
    std::vector<std::byte> _item;
    std::vector<std::byte> _data;
    std::uint32_t _dataSize = 0;
    std::string _fault;
};

}  // namespace vesk
