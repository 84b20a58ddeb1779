#include "PluginInstance.h"

#include "Lv2Instance.h"
#include "VstInstance.h"

#include <cctype>

namespace vt::vsthost {

namespace {
thread_local std::string tlLoadDetail;
}

bool isPluginUri(const std::string& name)
{
    // scheme ":" with a scheme of two or more characters (a letter, then letters, digits, "+-."),
    // so a one-letter drive-like prefix or a relative path never counts.
    const size_t colon = name.find(':');
    if (colon == std::string::npos || colon < 2 || colon + 1 >= name.size())
        return false;
    if (!std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    for (size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

std::unique_ptr<TPluginInstance> loadPlugin(const std::string& name, const TPluginInstance::StreamFormat& format,
                                           int& error)
{
    setLastLoadDetail({});
    if (isPluginUri(name))
        return TLv2Instance::load(name, format, error);
    return TVstInstance::load(name, format, error);
}

const std::string& lastLoadDetail() { return tlLoadDetail; }

void setLastLoadDetail(const std::string& detail) { tlLoadDetail = detail; }

}  // namespace vt::vsthost
