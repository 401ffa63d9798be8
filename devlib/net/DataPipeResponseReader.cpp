/*
 * Turns a byte stream cut at arbitrary points into events by way of a stage machine. read() loops
 * over the current stage, _fill() gathers that stage's bytes across calls, and the two _on...
 * handlers check a complete record and choose the next stage. The stages share _have, so only one
 * record is ever partly received. Since read() returns at the first event, the caller passes the
 * remaining bytes in again, and expect() must be called before the matching answer is read.
 */
#include "devlib/net/DataPipeResponseReader.h"

#include <algorithm>
#include <cstring>

namespace vesk {

CDataPipeResponseReader::CDataPipeResponseReader(std::size_t itemSize, std::uint32_t dataLimit)
    : _itemSize(itemSize), _dataLimit(dataLimit), _item(itemSize) {}

void CDataPipeResponseReader::begin(std::uint32_t pipeId, std::uint32_t clientId) {
    _pipeId = pipeId;
    _clientId = clientId;
    _stage = Stage::OpenResponse;
    // A record left half received by an earlier exchange would otherwise shift the start of the
    // new open response.
    _have = 0;
    _outstanding.clear();
    _open = {};
    _dataSize = 0;
    _fault.clear();
}

void CDataPipeResponseReader::expect(char code) {
    _outstanding.push_back(code);
}

bool CDataPipeResponseReader::_fill(std::byte* target, std::size_t want, const std::byte* data,
                                    std::size_t size, std::size_t& used) {
    // Takes no more than the record lacks: with want 40, _have 30 and 25 bytes left, it copies 10
    // and leaves 15 for the next stage.
    const std::size_t n = std::min(want - _have, size - used);
    std::memcpy(target + _have, data + used, n);
    _have += n;
    used += n;
    if (_have < want)
        return false;
    _have = 0;
    return true;
}

CDataPipeResponseReader::Event CDataPipeResponseReader::_fail(std::string text) {
    _stage = Stage::Broken;
    _fault = std::move(text);
    return Event::Fault;
}

CDataPipeResponseReader::Event CDataPipeResponseReader::read(const std::byte* data,
                                                             std::size_t size, std::size_t& used) {
    used = 0;
    for (;;) {
        switch (_stage) {
            case Stage::Idle:
                if (size != 0)
                    return _fail("bytes before the open request");
                return Event::None;
            case Stage::Broken:
                return Event::Fault;
            case Stage::OpenResponse:
                if (!_fill(reinterpret_cast<std::byte*>(&_open), sizeof _open, data, size, used))
                    return Event::None;
                return _onOpenResponse();
            case Stage::Response: {
                // Tested before the queue of requests: having no bytes and no outstanding request
                // is the normal rest state, not a fault.
                if (used == size)
                    return Event::None;
                if (_outstanding.empty())
                    return _fail("an answer to no request");
                if (!_fill(reinterpret_cast<std::byte*>(&_response), sizeof _response, data, size,
                           used))
                    return Event::None;
                const Event event = _onResponse();
                if (event != Event::None)
                    return event;
                break;  // an item follows
            }
            case Stage::Record:
                if (!_fill(_item.data(), _itemSize, data, size, used))
                    return Event::None;
                if (_dataSize == 0) {
                    _stage = Stage::Response;
                    return Event::Item;
                }
                _stage = Stage::Data;
                break;
            case Stage::Data:
                if (!_fill(_data.data(), _dataSize, data, size, used))
                    return Event::None;
                _stage = Stage::Response;
                return Event::Item;
        }
    }
}

CDataPipeResponseReader::Event CDataPipeResponseReader::_onOpenResponse() {
    if (_open.code != DataPipeOpen)
        return _fail("open response with code " + std::to_string(static_cast<int>(_open.code)));
    if (_open.pipeID != _pipeId || _open.clientID != _clientId)
        return _fail("open response for another pipe or client");
    if (_open.result == DataPipeNotDone) {
        // A refusal ends the exchange, so any byte that follows it is a fault until begin() is
        // called again.
        _stage = Stage::Idle;
        return Event::Refused;
    }
    if (_open.result != DataPipeDone)
        return _fail("open response with result " + std::to_string(static_cast<int>(_open.result)));
    // Compared before the resize below, so the announced number cannot make the buffer larger than
    // _dataLimit.
    if (_open.maxDataSize > _dataLimit)
        return _fail("items with up to " + std::to_string(_open.maxDataSize) +
                     " data bytes, more than " + std::to_string(_dataLimit));
    _data.resize(_open.maxDataSize);
    _stage = Stage::Response;
    return Event::Opened;
}

CDataPipeResponseReader::Event CDataPipeResponseReader::_onResponse() {
    const char expected = _outstanding.front();
    _outstanding.pop_front();
    if (_response.code != expected)
        return _fail("answer with code " + std::to_string(static_cast<int>(_response.code)) +
                     " to request " + std::to_string(static_cast<int>(expected)));
    if (_response.pipeID != _pipeId || _response.clientID != _clientId)
        return _fail("answer for another pipe or client");
    if (_response.result != DataPipeDone && _response.result != DataPipeNotDone)
        return _fail("answer with result " + std::to_string(static_cast<int>(_response.result)));
    // Only a read answered 'q' is followed by a record. A read answered 'r' gives Empty, while 'S'
    // answered 'r' gives Answer; both leave the stage at Response.
    const bool item = expected == DataPipeRead && _response.result == DataPipeDone;
    if (!item) {
        if (_response.dataSize != 0)
            return _fail("data announced without an item");
        return expected == DataPipeRead ? Event::Empty : Event::Answer;
    }
    // _data was sized to maxDataSize when the pipe opened, so this bound keeps the Data stage
    // within the buffer.
    if (_response.dataSize > _open.maxDataSize)
        return _fail("item with " + std::to_string(_response.dataSize) + " data bytes, more than " +
                     std::to_string(_open.maxDataSize));
    // itemData() takes its length from here, and the coming bytes overwrite the previous item, so
    // the caller must be done with that item before reading on.
    _dataSize = _response.dataSize;
    _stage = Stage::Record;
    return Event::None;
}

}  // namespace vesk
