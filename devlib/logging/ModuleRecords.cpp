/*
 * Turns raw pipe records into checked values and builds the pipe names that both sides must agree
 * on. Each reader tests the code and the data size before it takes anything over, and returns
 * nothing when either is out of range. The name functions only join strings and open no pipe.
 */
#include "devlib/logging/ModuleRecords.h"

#include <cstring>

namespace vesk {

namespace {

// A peer's byte counts as set when it is not 0.
bool flag(std::uint8_t byte) {
    return byte != 0;
}

// Only the two slashes are replaced: C:\app/bin becomes C:_app_bin, with the colon kept.
std::string pipePrefix(std::string_view exeDir) {
    std::string prefix(exeDir);
    for (char& c : prefix)
        if (c == '/' || c == '\\')
            c = '_';
    return prefix;
}

}  // namespace

std::optional<StModuleAnswer> readModuleResponse(const StModuleChanResp& record) {
    if (!isModuleRequestCode(record.code))
        return std::nullopt;
    if (record.dataSize < 0 ||
        static_cast<std::size_t>(record.dataSize) > StModuleChanResp::DataCapacity)
        return std::nullopt;
    StModuleAnswer answer;
    answer.code = record.code;
    // Only 1 is success; unlike the flag bytes, a result of 2 counts as failed.
    answer.ok = record.result == 1;
    answer.channelID = record.channelID;
    answer.value = record.value;
    answer.unsolicited = flag(record.unsolicited);
    answer.running = flag(record.running);
    answer.terminateModule = flag(record.terminateModule);
    return answer;
}

std::optional<StModuleAnswer> readModuleResponse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < sizeof(StModuleChanResp))
        return std::nullopt;
    // Copied into a local record because the bytes need not be aligned for it; the answer holds no
    // view, so it can outlive the copy.
    StModuleChanResp record;
    std::memcpy(&record, bytes.data(), sizeof record);
    return readModuleResponse(record);
}

std::optional<StModuleRequest> readModuleRequest(const StModuleChanReq& record) {
    if (!isModuleRequestCode(record.code))
        return std::nullopt;
    if (record.dataSize < 0 ||
        static_cast<std::size_t>(record.dataSize) > StModuleChanReq::DataCapacity)
        return std::nullopt;
    StModuleRequest request;
    request.code = record.code;
    request.clientID = record.clientID;
    request.channelID = record.channelID;
    request.channelParam = record.channelParam;
    // A view, not a copy: the record has to outlive the request and stay unchanged while it is
    // used.
    request.data = {reinterpret_cast<const std::uint8_t*>(record.data),
                    static_cast<std::size_t>(record.dataSize)};
    request.moduleStarted = flag(record.moduleStarted);
    request.clientFlag = flag(record.clientFlag);
    return request;
}

std::string channelPipeName(std::int32_t id, EChannelPipe which) {
    static constexpr const char* suffixes[] = {"_Input1", "_Input2", "_Output1", "_Output2"};
    // The suffixes stand in the order of EChannelPipe, whose value is the index.
    return std::string(ChannelPipePrefix) + std::to_string(id) + suffixes[static_cast<int>(which)];
}

std::string moduleRequestPipeName(std::string_view exeDir, std::string_view modulePath) {
    if (modulePath.empty())
        return {};
    // The module path goes in unchanged: /opt/app/ and mod/srv give _opt_app_mod/srvReqPipe.
    return pipePrefix(exeDir) + std::string(modulePath) + "ReqPipe";
}

std::string moduleResponsePipeName(std::string_view exeDir, std::string_view modulePath,
                                   std::int32_t clientID) {
    if (modulePath.empty())
        return {};
    return moduleResponsePipePrefix(exeDir, modulePath) + std::to_string(clientID);
}

std::string moduleResponsePipePrefix(std::string_view exeDir, std::string_view modulePath) {
    if (modulePath.empty())
        return {};
    return pipePrefix(exeDir) + std::string(modulePath) + "RespPipe";
}

}  // namespace vesk
