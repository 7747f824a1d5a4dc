#include "ui/updater/update_entries.h"

std::string UpdateStagingMarker(const std::string& programName) { return "." + programName + "-update-"; }

bool IsSafeUpdateEntryName(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos)
        return false;
    size_t start = 0;
    for (;;)
    {
        size_t end = name.find('/', start);
        std::string component = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}
