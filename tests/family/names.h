// Names of boxes as the family tests read them.
#pragma once

#include <string>

#include "host/host.h"

namespace familytest {

// "u" and nine digits: the form of the host's unique names.
inline bool is_unique_name(const std::string &s)
{
    if (s.size() != 10 || s[0] != 'u')
        return false;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// A box's scripting name; "<null>" for none, which the host may answer as
// null or as the empty symbol.
inline std::string varname(Box *b)
{
    Symbol *s = jbox_get_varname(b);
    return s && s->s_name[0] ? s->s_name : "<null>";
}

}  // namespace familytest
