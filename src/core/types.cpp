/*
 * Set operations on app identifiers that leave their arguments unchanged. Difference, intersection
 * and the subset test walk both sets in step, which relies on std::set keeping its elements
 * sorted.
 */
#include "core/types.h"

#include <algorithm>
#include <iterator>

namespace parlune {

bool intersects(const AppSet& a, const AppSet& b) {
  // Walking the smaller set keeps the number of lookups low; an empty set intersects nothing.
  const AppSet& small = a.size() <= b.size() ? a : b;
  const AppSet& large = a.size() <= b.size() ? b : a;
  return std::any_of(small.begin(), small.end(), [&](const std::string& s) { return large.count(s) > 0; });
}

AppSet setUnion(const AppSet& a, const AppSet& b) {
  AppSet out = a;
  out.insert(b.begin(), b.end());
  return out;
}

AppSet setMinus(const AppSet& a, const AppSet& b) {
  AppSet out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

AppSet setIntersection(const AppSet& a, const AppSet& b) {
  AppSet out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

bool isSubset(const AppSet& a, const AppSet& of) { return std::includes(of.begin(), of.end(), a.begin(), a.end()); }

}  // namespace parlune
