// import: each station's tags as a group of the project, which is saved.
#include <algorithm>

#include "command.h"
#include "library_error.h"
#include "progress.h"
#include "session.h"
#include "zentrik/zentrik.h"

namespace ztool {

int RunImport(Args &args, Globals &g) {
  const auto operands = ParseRest(args, g, [] { return false; });
  if (operands.empty()) throw UsageError("no station address");
  std::vector<int> stations;
  for (const std::string &op : operands) {
    const int a = int(Number(op, 1, 255, "station address"));
    if (std::find(stations.begin(), stations.end(), a) != stations.end())
      throw UsageError("station " + op + " given twice");
    stations.push_back(a);
  }
  EnterProject(g, ProjectUse::kCreate);
  for (int a : stations) {
    int32_t grop = 0;
    if (FingGrop(a, &grop) == 1)
      throw UsageError("station " + std::to_string(a) +
                       " is already in the project (group " +
                       std::to_string(grop) + ")");
  }
  OpenPort(g);

  Output out(g.format, {"station", "group", "tags"});
  int status = kExitOk;
  bool added = false;
  {
    Progress progress;
    for (size_t i = 0; i < stations.size(); ++i) {
      const int a = stations[i];
      progress.Show("importing station " + std::to_string(a) + " (" +
                    std::to_string(i + 1) + " of " +
                    std::to_string(stations.size()) + ")");
      // As the configurator does: a second query when the first fails.
      if (Conf_Kon(a) != 1 && Conf_Kon(a) != 1) {
        std::fprintf(stderr, "zentrik: station %d: no configuration (%s)\n", a,
                     LibraryError(ErrorCode()).c_str());
        status = kExitFailed;
        continue;
      }
      const int32_t r = New_Grop(a);
      if (r != 0) {
        if (r == 1)
          std::fprintf(stderr, "zentrik: station %d: refused (%s)\n", a,
                       LibraryError(ErrorCode()).c_str());
        else
          std::fprintf(stderr, "zentrik: station %d: %d tags could not be "
                       "read, nothing imported\n", a, r);
        status = kExitFailed;
        continue;
      }
      int32_t grop = 0, aktiv = 0, first = 0, num = 0;
      FingGrop(a, &grop);
      GetInfoGrop(grop, &aktiv, &first, &num);
      out.Row({Field::Int(a), Field::Int(grop), Field::Int(num)});
      added = true;
    }
  }
  if (added) SaveProject();
  out.Flush();
  return status;
}

}  // namespace ztool
