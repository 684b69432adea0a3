#pragma once

#include <set>
#include <string>

namespace parlune {

// The bundle identifier of the app an audio process is attributed to.
using AppID = std::string;
using AppSet = std::set<std::string>;

// Wall-clock time: seconds since 1970-01-01 00:00 UTC.
using TimeSeconds = double;

bool intersects(const AppSet& a, const AppSet& b);
AppSet setUnion(const AppSet& a, const AppSet& b);
AppSet setMinus(const AppSet& a, const AppSet& b);
AppSet setIntersection(const AppSet& a, const AppSet& b);
bool isSubset(const AppSet& a, const AppSet& of);

}  // namespace parlune
