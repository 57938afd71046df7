// Connection-point names from arbitrary key/value pairs as asset files give
// them (lines of key=value, values of any bytes): every point parses to a
// known type and usage or is reported, the group lookup and the text forms
// agree with the parse, and a value read back as a well-known name is one
// whose text it is.
#include "shared/mv/game/connectionpointutil.h"

#include "client_fuzz_support.h"
#include "lumarc/physics/phyCPDefinition.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>

using Morvane::ConnectionPointUtil;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietClientReports();
    phyCPDefinitionGroup group;
    group.Create();
    phyCPDefinition point;
    point.Set(new phyCPDefinitionImpl);
    point->m_id = size > 0 ? int32_t(int8_t(data[0])) : 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = size > 0 ? 1 : 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            point->m_attributes.emplace_back(line, std::string());
        } else {
            point->m_attributes.emplace_back(line.substr(0, equals), line.substr(equals + 1));
        }
        at = end + 1;
        if (end == text.size() || text[end] == '\n') {
            if (point->m_attributes.size() >= 4) {
                group->m_points.push_back(point);
                point.Set(new phyCPDefinitionImpl);
                point->m_id = int32_t(group->m_points.size());
            }
        }
    }
    group->m_points.push_back(point);

    for (const phyCPDefinition& p : group->m_points) {
        for (const auto& attribute : p->m_attributes) {
            const char* value = attribute.second.c_str();
            const int32_t known = ConnectionPointUtil::GetCPNameByText(value);
            if (known < 0 || known > ConnectionPointUtil::CPNAME_LAST)
                std::abort();
            if (known != 0 && strcasecmp(ConnectionPointUtil::GetCPNameText(known), value) != 0)
                std::abort();
        }
        int32_t type = -1, usage = -1, name = -1;
        if (ConnectionPointUtil::ParseName(*p.Get(), type, usage, name)) {
            if (type < 1 || type > 4 || usage < 1 || usage > 2)
                std::abort();
            if (ConnectionPointUtil::FindConnectionPoint(&group, type, usage, name) == nullptr)
                std::abort();
            if (std::strcmp(ConnectionPointUtil::GetCPTypeText(p.Get()), ConnectionPointUtil::GetTypeName(type)) != 0)
                std::abort();
        } else if (std::strcmp(ConnectionPointUtil::GetCPNameText(p.Get()), "InvalidCP") != 0) {
            std::abort();
        }
    }
    return 0;
}
