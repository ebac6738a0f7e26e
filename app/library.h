// Run-time binding of the Zentrik library. The library is loaded at the
// first call of any of its functions and each function is looked up at its
// own first call, so the configurator starts and its library-free commands
// work without it. A missing library or function ends the program with a
// message; a window that needs functions newer than the 47 asks first
// whether the library has them.
#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>
#include <optional>

#include "zentrik/zentrik.h"
#include "zentrik/zentrik_diag.h"
#include "zentrik/zentrik_poll.h"
#include "zentrik/zentrik_port.h"

namespace lib {

using Address = void (*)();

// The export's address; does not return when it cannot be had.
Address Resolve(const char* name);
// The export's address, or null when the library or the export is missing.
Address Find(const char* name);

template <typename Fn>
class Export {
 public:
  explicit constexpr Export(const char* name) : name_(name) {}

  template <typename... Args>
  auto operator()(Args... args) {
    if (!fn_) fn_ = reinterpret_cast<Fn>(Resolve(name_));
    return fn_(args...);
  }

  // Whether the library has the function; never ends the program.
  bool Available() {
    if (!fn_) fn_ = reinterpret_cast<Fn>(Find(name_));
    return fn_ != nullptr;
  }

 private:
  const char* name_;
  Fn fn_ = nullptr;
};

#define TESSALY_EXPORT(name) \
  inline Export<decltype(&::name)> name { #name }
TESSALY_EXPORT(Ini_COM);
TESSALY_EXPORT(Exit_COM);
TESSALY_EXPORT(GetNCOM);
TESSALY_EXPORT(GetStredCOM);
TESSALY_EXPORT(GetCOMIni);
TESSALY_EXPORT(ErrorCode);
TESSALY_EXPORT(OK_Noy_Kon);
TESSALY_EXPORT(Conf_Kon);
TESSALY_EXPORT(Size_Teg);
TESSALY_EXPORT(New_Grop);
TESSALY_EXPORT(GetAllGropTeg);
TESSALY_EXPORT(GetAllSizeTeg);
TESSALY_EXPORT(GetInfoGrop);
TESSALY_EXPORT(GetInfoTeg);
TESSALY_EXPORT(SetAktivGrop);
TESSALY_EXPORT(SetAktivTeg);
TESSALY_EXPORT(LoadFile);
TESSALY_EXPORT(SaveFile);
TESSALY_EXPORT(StartThread);
TESSALY_EXPORT(StopThread);
TESSALY_EXPORT(StredThread);
TESSALY_EXPORT(GetTegAktiv);
TESSALY_EXPORT(ValTegBad);
TESSALY_EXPORT(GetTegType);
TESSALY_EXPORT(ValTegBoolean);
TESSALY_EXPORT(ValTegInteger);
TESSALY_EXPORT(ValTegTimer);
TESSALY_EXPORT(ValTegFloatVB);
TESSALY_EXPORT(WriteBoolean);
TESSALY_EXPORT(WriteInteger);
TESSALY_EXPORT(WriteTimer);
TESSALY_EXPORT(WriteFloat);
TESSALY_EXPORT(ZentrikDiagGetCounters);
TESSALY_EXPORT(ZentrikDiagResetCounters);
TESSALY_EXPORT(ZentrikDiagSetTrace);
TESSALY_EXPORT(ZentrikTegLive);
TESSALY_EXPORT(ZentrikPortState);
TESSALY_EXPORT(ZentrikPortDevice);
TESSALY_EXPORT(ZentrikPortError);
#undef TESSALY_EXPORT

// The device that COM number ncom opens, and the operating system's words
// for the last failure on the port; empty when there is none, or when the
// library is older and does not tell.
QString PortDevice(int32_t ncom);
QString PortReason();

struct TagInfo {
  int32_t index;  // as GetInfoTeg returns it
  bool polled;
  QString name;
  int32_t type;
  int32_t station;
};

TagInfo GetTag(int32_t tag);

// The tag's value as text for its type code, or nothing for an unknown
// code. Truth values and integers come back 16 bits wide.
std::optional<QString> ValueText(int32_t tag, int32_t type,
                                 QString (*float_text)(float, const QLocale&));

}  // namespace lib
