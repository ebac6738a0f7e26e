// import: each station's tags as a group of the project, which is saved.
#include <algorithm>
#include <cstdio>
#include <string>

#include "command.h"
#include "library_error.h"
#include "progress.h"
#include "session.h"
#include "zentrik/zentrik.h"

namespace ztool {
namespace {

// What a New_Grop result other than 0 means. A refusal and one tag that
// could not be read both return 1; the error register tells them apart.
std::string ImportFailure(int32_t r) {
  const int32_t code = ErrorCode();
  const std::string lib =
      code == ZENTRIK_OK ? "" : " (library error " + std::to_string(code) + ")";
  if (r == 1) {
    // Only r == 1 is ambiguous. With a code not listed here it falls through to "1 tag could not
    // be read"; r == 3 skips the switch and reads "3 tags".
    switch (code) {
      case ZENTRIK_ERR_OTHER_KON:
        return "refused: not the station configured last" + lib;
      case ZENTRIK_ERR_GROP_EXISTS:
        return "refused: the project has a group of this station" + lib;
      case ZENTRIK_ERR_TABLE_FULL:
        return "refused: the project's tag or group table is full" + lib;
    }
  }
  return std::to_string(r) + (r == 1 ? " tag" : " tags") +
         " could not be read, nothing imported" +
         (code == ZENTRIK_OK ? "" : " (" + LibraryError(code) + ")");
}

}  // namespace

int RunImport(Args &args, Globals &g) {
  const auto operands = ParseRest(args, g, [] { return false; });
  if (operands.empty()) throw UsageError("no station address");
  std::vector<int> stations;
  for (const std::string &op : operands) {
    const int a = int(Number(op, 1, 255, "station address"));
    // Compares parsed numbers, not text, so "7" and "07" count as the same station.
    if (std::find(stations.begin(), stations.end(), a) != stations.end())
      throw UsageError("station " + op + " given twice");
    stations.push_back(a);
  }
  EnterProject(g, ProjectUse::kCreate);
  // Every station is checked before the port is opened, so a single one already in the project
  // ends the command with nothing imported.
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
    // The block destroys Progress before the project is saved and the rows are flushed.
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
      // Must follow a successful Conf_Kon(a) with no other station configured in between, or
      // New_Grop refuses. A failure here sets the exit status but the remaining stations are still
      // tried.
      const int32_t r = New_Grop(a);
      if (r != 0) {
        std::fprintf(stderr, "zentrik: station %d: %s\n", a, ImportFailure(r).c_str());
        status = kExitFailed;
        continue;
      }
      // New_Grop returns a result, not the group's number, so the group is looked up by station to
      // fill the row.
      int32_t grop = 0, aktiv = 0, first = 0, num = 0;
      FingGrop(a, &grop);
      GetInfoGrop(grop, &aktiv, &first, &num);
      out.Row({Field::Int(a), Field::Int(grop), Field::Int(num)});
      added = true;
    }
  }
  // One save covers all groups added, even when other stations failed; with none added the save is
  // skipped. It comes before Flush, so an exception from saving leaves before Flush is called.
  if (added) SaveProject();
  out.Flush();
  return status;
}

}  // namespace ztool
