/*
 * Ties command names to their run functions and reads the options that all commands share. The
 * program's main function takes global options through TakeGlobal until the command's name, looks
 * that up with FindCommand and calls the entry's run pointer. ParseRest then offers each later
 * option to the command first and to TakeGlobal second, so global options work on both sides of
 * the name and both paths fill the same Globals. The table is constant, and the pointers and spans
 * handed out stay valid for the whole run.
 */
#include "command.h"

#include <filesystem>

namespace ztool {

// Each defined in its cmd_*.cc.
int RunScan(Args &args, Globals &g);
int RunImport(Args &args, Globals &g);
int RunList(Args &args, Globals &g);
int RunRead(Args &args, Globals &g);
// Succeeds only when every write was acknowledged, those of --send-queued included; a single one
// missing at the time-out makes the exit status kExitFailed, though the rows of all the tags are
// still printed.
int RunWrite(Args &args, Globals &g);
// In mqtt/cmd_mqtt.cc, with the gateway.
int RunMqtt(Args &args, Globals &g);
// In modbus/cmd_modbus.cc, with the server.
int RunModbus(Args &args, Globals &g);
int RunStats(Args &args, Globals &g);
// Registers its print callback around PollProject and removes it on the error path too, because
// the callback's context is a local variable of RunTrace.
int RunTrace(Args &args, Globals &g);

namespace {

// The declarations above stand outside this unnamed namespace on purpose: inside it they would
// name other functions, local to this file, and the program would not link. PrintUsage puts the
// synopsis behind "zentrik [OPTIONS] " and adds the line end itself, so a synopsis has none, and
// its continuation lines carry their own indent. PrintHelp adds nothing after the help text, which
// therefore ends in \n. Defaults quoted here are plain text: the 5000 of write, for example, is
// set in RunWrite and has to be changed in both places.
const Command kCommands[] = {
    {"scan", "scan [--from A] [--to B]",
     "Pings the station addresses A to B (default 1 to 64) and lists the\n"
     "stations that answer, each with the tag count of its configuration.\n"
     "Ctrl-C ends it with the stations found so far and exit status 130.\n",
     RunScan},
    {"import", "import ADDR...",
     "Imports the tags of each station as a group and saves the project,\n"
     "creating its folder and Sorvik.con when they do not exist yet.\n",
     RunImport},
    {"list", "list",
     "Lists the tags of the project's groups: index, group, station, name,\n"
     "type, whether the tag is polled (its group and itself switched on), and\n"
     "the value of a write the project file left queued, which no command\n"
     "sends unless given --send-queued.\n",
     RunList},
    {"read", "read [TAG...] [--watch] [--interval MS] [--count N]",
     "Polls one full cycle and prints each tag's value and whether it is\n"
     "good. Without TAG it reads the tags the project polls; named tags are\n"
     "read whether switched on or not. TAG is an index (7), a name unique in\n"
     "the project (Level) or STATION:NAME (3:Level).\n"
     "  --watch        keep polling and print the tags whose value or quality\n"
     "                 changed, every cycle, until Ctrl-C\n"
     "  --interval MS  poll period with --watch (default 500)\n"
     "  --count N      stop --watch after N cycles\n"
     "A value is good only when it was read in this run; the value of any other\n"
     "tag is left empty. The exit status is 1 when a value of the last cycle\n"
     "is not good.\n",
     RunRead},
    {"write", "write TAG=VALUE... [--timeout MS] [--send-queued]",
     "Queues each value, polls until every station has acknowledged its\n"
     "write or MS milliseconds (default 5000) have passed, and says which\n"
     "were not acknowledged. Values: True/False, Истина/Ложь, Да/Нет or 1/0\n"
     "in any case for a Boolean, -32768 to 32767 for an Integer, a signed\n"
     "32-bit number for a Timer, a decimal number for a Float; a decimal\n"
     "comma or full stop, digits grouped by spaces (1 500,25).\n"
     "  --send-queued  also send the writes the project file left queued\n"
     "                 (see list); without it no command sends them\n",
     RunWrite},
    {"mqtt",
     "mqtt --broker HOST[:PORT] [--topic PREFIX] [--client-id ID]\n"
     "            [--username U] [--password-file F] [--cafile F] [--qos 0|1]\n"
     "            [--interval MS] [--homeassistant [DISCOVERY_PREFIX]] [--batch]\n"
     "            [--keepalive S] [--send-queued | --read-only] [--modbus-listen ADDR:PORT]",
     "Polls the line and publishes every tag of the project, retained, to\n"
     "PREFIX/STATION/NAME (PREFIX zentrik by default) as JSON with its value,\n"
     "good flag, type and time; takes writes on PREFIX/STATION/NAME/set (a\n"
     "plain value or {\"value\": ...}) and answers on .../set/result.\n"
     "PREFIX/status and PREFIX/STATION/status say online or offline. Runs until\n"
     "SIGTERM or SIGINT; reconnects to the broker by itself.\n"
     "  --broker HOST[:PORT]  the broker (port 1883, or 8883 with --cafile)\n"
     "  --topic PREFIX        topic prefix, one per line on a shared broker\n"
     "  --client-id ID        MQTT client id (default: made up)\n"
     "  --username U          user name; the password comes from\n"
     "  --password-file F     the first line of F, or else the environment\n"
     "                        variable ZENTRIK_MQTT_PASSWORD, never an argument\n"
     "  --cafile F            TLS, with the broker's certificate checked against\n"
     "                        the CA certificates in F\n"
     "  --qos 0|1             quality of service of what is sent (default 0)\n"
     "  --interval MS         poll period (default 500)\n"
     "  --homeassistant [P]   Home Assistant discovery under P (homeassistant)\n"
     "  --batch               one retained message per station and cycle on\n"
     "                        PREFIX/STATION with all its tags, in place of the\n"
     "                        per-tag value topics\n"
     "  --keepalive S         MQTT keep-alive in seconds (default 15); a broker\n"
     "                        that stops answering is given up within 2 S\n"
     "  --send-queued         also send the writes the project file left queued\n"
     "  --read-only           publish only; take no writes at all\n"
     "  --modbus-listen ADDR:PORT  serve the tags over Modbus/TCP as well, as\n"
     "                        'zentrik modbus' does; --modbus-word-order,\n"
     "                        --modbus-write-timeout and --modbus-allow are its\n"
     "                        --word-order, --write-timeout and --allow\n",
     RunMqtt},
    {"modbus",
     "modbus [--listen ADDR:PORT] [--read-only] [--word-order high-first|low-first]\n"
     "              [--write-timeout MS] [--allow ADDR[/BITS]]... [--interval MS] [--map]",
     "Polls the line and serves the project's tags as a Modbus/TCP server.\n"
     "The unit identifier is the station address. The tag at position p of\n"
     "its station (0, 1, 2 ... in tag index order) is holding registers 2p and\n"
     "2p+1 (its value as 32 bits, high word first; an Integer sign-extended, so\n"
     "register 2p+1 alone is its 16-bit value), the same input registers, and\n"
     "coil and discrete input p (a Boolean, or the value is not 0). Reads are\n"
     "answered from the polled values; exception 0x0A for a unit not in the\n"
     "project, 0x02 past its tags, 0x0B when a value is not good. A write must\n"
     "cover whole tags (0x03 otherwise, or for a value out of range) and is\n"
     "answered once the station acknowledged it, else 0x0B after MS. Runs until\n"
     "SIGTERM or SIGINT.\n"
     "  --listen ADDR:PORT    where to listen (default 127.0.0.1:1502; [::]:502\n"
     "                        for IPv6; port 0 takes a free one)\n"
     "  --allow ADDR[/BITS]   take clients of this network only (repeatable)\n"
     "  --read-only           answer every write with exception 0x01\n"
     "  --word-order O        high-first (default) or low-first\n"
     "  --write-timeout MS    how long a write may wait for its station (4000)\n"
     "  --interval MS         poll period (default 500)\n"
     "  --map                 print the register map as CSV and exit\n",
     RunModbus},
    {"stats", "stats [--duration S] [--all]",
     "Polls the project's tags for S seconds (default 10) or until Ctrl-C,\n"
     "then prints the line counters of each polled station: requests sent,\n"
     "good replies, each kind of failed reply, retried attempts, the last\n"
     "and mean round trip of the good replies in microseconds, bytes sent\n"
     "and received. The table shows requests, good replies, no replies, the\n"
     "other failed replies summed, retries and the mean round trip; --all\n"
     "(and csv or json) every counter. Exit status 1 when a station gave no\n"
     "good reply.\n",
     RunStats},
    {"trace", "trace [--duration S]",
     "Polls the project's tags for S seconds, or until Ctrl-C, and prints\n"
     "every exchange as it happens: time, station, command, the request and\n"
     "the reply in hex, and the verdict on the reply (good, no_reply,\n"
     "short_reply, bad_preamble, bad_header_checksum, bad_data_checksum,\n"
     "wrong_reply_code, wrong_length, reply_from_another_station).\n",
     RunTrace},
};

}  // namespace

// The order of the table is the order in which the general usage text lists the commands.
std::span<const Command> Commands() { return kCommands; }

// Matches the whole name, case included: "Scan" or "sca" finds nothing. The result points into
// kCommands, so the caller does not free it and may keep it; main holds on to it to print the
// right usage line after an error.
const Command *FindCommand(std::string_view name) {
  for (const Command &c : kCommands)
    if (name == c.name) return &c;
  // Not an error here; Main turns the null into the message about an unknown command.
  return nullptr;
}

// Handles at most one option per call, so callers loop. Each branch only stores its value, which
// means that an option given twice keeps the last one, even when the first stood before the
// command and the second after it. Nothing is opened or looked up on disk, so a wrong path shows
// only when the command runs.
bool TakeGlobal(Args &args, Globals &g) {
  std::string v;
  if (args.Option("--device", &v)) {
    // Refused because an empty g.device already means that the library's own device for the port
    // is used.
    if (v.empty()) throw UsageError("--device: empty path");
    // Opened once the program is in the project folder.
    g.device = std::filesystem::absolute(v).string();
  } else if (args.Option("--port", &v)) {
    // The lower bound is 1 because 0 in Globals stands for "not given".
    g.port = int(Number(v, 1, 2, "--port"));
  } else if (args.Option("--baud", &v)) {
    // Compared as text, so only these exact spellings pass: "09600" and "9600 " are refused along
    // with rates such as 4800.
    if (v != "9600" && v != "19200" && v != "38400" && v != "57600" &&
        v != "115200")
      throw UsageError("--baud: '" + v +
                       "' is not one of 9600, 19200, 38400, 57600, 115200");
    // Cannot throw, since only the five spellings above get this far.
    g.baud = std::stoi(v);
  } else if (args.Option("--project", &v)) {
    if (v.empty()) throw UsageError("--project: empty path");
    // Kept as typed, unlike the device path, so a relative folder has to be entered while the
    // program is still in the folder it was started from.
    g.project = v;
  } else if (args.Option("--format", &v)) {
    // The names are matched exactly and in lower case, so "CSV" is an error and does not fall back
    // to the table.
    if (v == "table") g.format = Format::kTable;
    else if (v == "csv") g.format = Format::kCsv;
    else if (v == "json") g.format = Format::kJson;
    else throw UsageError("--format: '" + v + "' is not table, csv or json");
  } else {
    // Neither consumed nor reported here. The callers name the option with args.Peek() in their
    // own error, so it has to be still next in line.
    return false;
  }
  return true;
}

}  // namespace ztool
