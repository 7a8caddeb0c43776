// What the benchmarks share: the median of the repetitions and the --reps N argument.
#ifndef ZEK_BENCH_STATS_H
#define ZEK_BENCH_STATS_H

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace zek {

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// True when argv[i] is --reps with a positive count after it: the count goes to `reps` and i
// moves onto it.
inline bool RepsArgument(int argc, char** argv, int& i, int& reps) {
  if (std::string(argv[i]) != "--reps" || i + 1 >= argc || std::atoi(argv[i + 1]) <= 0) {
    return false;
  }
  reps = std::atoi(argv[++i]);
  return true;
}

}  // namespace zek

#endif
