/*
 * Checks how the configuration and the window positions are read from disk and written back.
 * Strict reading throws ConfigError, lenient reading turns the same failures into empty values,
 * and a position file that cannot be read counts as empty. Saving a position and the direct
 * writing tests share the same demands: links are followed, the bytes are exact, and a failed
 * write leaves the old state. Tests that touch the disk first enter a ScopedWorkDir, because they
 * use relative names.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "shell/config_file.h"
#include "shell/files.h"
#include "shell/positions.h"
#include "shell/texts.h"
#include "support/temp_dir.h"

namespace kd {
namespace {

using test::read_file;
using test::ScopedWorkDir;
using test::write_file;

TEST(ConfigFile, StrictReadAcceptsObjectsAndABomAndRefusesEverythingElse) {
  ScopedWorkDir dir;
  // The three bytes in front are a UTF-8 byte order mark, which a plain JSON parser may refuse; it
  // must be skipped here.
  write_file("config.json", "\xEF\xBB\xBF{\"MODEL\": \"gpt-4o\", \"X\": [1]}");
  EXPECT_EQ(read_config("config.json")["MODEL"], "gpt-4o");

  struct Case {
    const char* name;
    std::string bytes;
  };
  // The last case is well-formed JSON, but 1e400 overflows a double. An array or a text is valid
  // JSON too, yet only an object can hold the keys.
  const Case bad[] = {
      {"trailing comma", "{\"API_KEY\": \"k\",}"},
      {"not JSON", "API_KEY=k"},
      {"empty file", ""},
      {"an array", "[1, 2]"},
      {"a string", "\"text\""},
      {"invalid UTF-8", "{\"API_KEY\": \"\xFF\xFE\"}"},
      {"a number beyond a double", "{\"API_KEY\": \"k\", \"N\": 1e400}"},
  };
  for (const Case& c : bad) {
    write_file("config.json", c.bytes);
    EXPECT_THROW(read_config("config.json"), ConfigError) << c.name;
  }
  std::filesystem::remove("config.json");
  EXPECT_THROW(read_config("config.json"), ConfigError) << "missing";
  std::filesystem::create_directory("config.json");
  EXPECT_THROW(read_config("config.json"), ConfigError) << "a folder";
}

TEST(ConfigFile, FilesNestedTooDeeplyAreRefused) {
  // The outer object is the first level, so depth - 1 arrays reach the given depth. MODEL stands
  // after them to show that reading went on to the end. The brackets in "Y" lie inside a text,
  // behind an escaped quote as well, and must not count as levels.
  const auto file = [](std::size_t depth) {
    return R"({"X": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
           R"(, "MODEL": "m", "Y": "[[[{{{\"[{"})";
  };
  // The limit itself is still allowed; one level more is refused.
  EXPECT_EQ(parse_config(file(MAX_FILE_NESTING))["MODEL"], "m");
  EXPECT_THROW(parse_config(file(MAX_FILE_NESTING + 1)), ConfigError);
  // Deep enough to exhaust the stack if such a file were read.
  EXPECT_THROW(parse_config(file(500000)), ConfigError);
  // The lenient reader gives up on the whole file, so even the MODEL in it stays empty.
  EXPECT_EQ(parse_config_values(file(500000)).model, "");
}

TEST(ConfigFile, MissingKeysInOrderWithEmptyAndFalseValues) {
  EXPECT_EQ(missing_keys(ConfigRecord::object()),
            (std::vector<std::string>{"API_KEY", "BASE_URL", "MODEL", "WINDOW_POS_FILE"}));
  // A blank text counts as present, while 0 and false count as missing. The empty SYSTEM_PROMPT is
  // not reported, because that key is not a required one.
  auto record = ConfigRecord::parse(R"({"API_KEY": " ", "BASE_URL": 0, "MODEL": false,
      "WINDOW_POS_FILE": "p.json", "SYSTEM_PROMPT": ""})");
  EXPECT_EQ(missing_keys(record), (std::vector<std::string>{"BASE_URL", "MODEL"}));
  for (const char* empty : {"\"\"", "null", "false", "0", "0.0", "[]", "{}"}) {
    auto r = ConfigRecord::parse(std::string(R"({"API_KEY": "k", "BASE_URL": "u", "MODEL": )") +
                                 empty + R"(, "WINDOW_POS_FILE": "w"})");
    EXPECT_EQ(missing_keys(r), std::vector<std::string>{"MODEL"}) << empty;
  }
  // The counterparts of the empty values above: an array holding only a 0 is not empty, and -0.5
  // must not be cut down to 0.
  for (const char* present : {"\" \"", "1", "true", "[0]", "{\"a\": 1}", "-0.5"}) {
    auto r = ConfigRecord::parse(std::string(R"({"API_KEY": "k", "BASE_URL": "u", "MODEL": )") +
                                 present + R"(, "WINDOW_POS_FILE": "w"})");
    EXPECT_TRUE(missing_keys(r).empty()) << present;
  }
}

TEST(ConfigFile, LenientReadGivesEmptyValuesOnAnyFailure) {
  ScopedWorkDir dir;
  // There is no file yet, and this must not throw.
  ConfigValues none = load_config_values("config.json");
  EXPECT_EQ(none.api_key, "");
  EXPECT_TRUE(none.has_system_prompt);  // the box shows the empty prompt
  EXPECT_EQ(none.system_prompt, "");

  write_file("config.json", "{broken");
  EXPECT_TRUE(load_config_values("config.json").has_system_prompt);

  write_file("config.json", R"({"API_KEY": "sk-1", "MODEL": "m", "BASE_URL": 5})");
  ConfigValues some = load_config_values("config.json");
  EXPECT_EQ(some.api_key, "sk-1");
  // A value of the wrong type empties only its own key; the others in the file are still used.
  EXPECT_EQ(some.base_url, "");
  EXPECT_EQ(some.model, "m");
  // The file could be read and simply has no SYSTEM_PROMPT. That differs from a file that could
  // not be read, where the flag is true.
  EXPECT_FALSE(some.has_system_prompt);
}

TEST(ConfigFile, FormatIsByteExact) {
  CURRENT_LANG.set("en");
  // WINDOW_POS_FILE is not among these values, yet it is written with its fixed name. The text
  // ends at the closing brace, with no line break after it.
  ConfigValues reset{"", "", "gpt-3.5-turbo", tr("ai_role"), true};
  EXPECT_EQ(format_config(reset),
            "{\n"
            "    \"API_KEY\": \"\",\n"
            "    \"BASE_URL\": \"\",\n"
            "    \"MODEL\": \"gpt-3.5-turbo\",\n"
            "    \"SYSTEM_PROMPT\": \"AI Role Setting\",\n"
            "    \"WINDOW_POS_FILE\": \"window_positions.json\"\n"
            "}");
  CURRENT_LANG.set("zh");
  // Quotes, backslashes and line breaks are escaped, while the Chinese model name is written as it
  // is. format_positions() differs here and escapes such characters.
  ConfigValues odd{"k\"ey", "http://x/\\", "模型", "line 1\nline \"2\"\nline 3", true};
  EXPECT_EQ(format_config(odd),
            "{\n"
            "    \"API_KEY\": \"k\\\"ey\",\n"
            "    \"BASE_URL\": \"http://x/\\\\\",\n"
            "    \"MODEL\": \"模型\",\n"
            "    \"SYSTEM_PROMPT\": \"line 1\\nline \\\"2\\\"\\nline 3\",\n"
            "    \"WINDOW_POS_FILE\": \"window_positions.json\"\n"
            "}");
}

TEST(ConfigFile, TheDigestOptionIsOnOnlyWhenTrueAndWrittenOnlyWhileOn) {
  // Only the JSON value true turns the option on; 1 and the text "true" leave it off, as does a
  // missing key.
  const std::pair<const char*, bool> members[] = {{"", false},
                                                  {R"(, "SEND_DIGEST": false)", false},
                                                  {R"(, "SEND_DIGEST": 1)", false},
                                                  {R"(, "SEND_DIGEST": "true")", false},
                                                  {R"(, "SEND_DIGEST": true)", true}};
  for (const auto& [member, on] : members) {
    const std::string bytes = std::string(R"({"API_KEY": "k", "MODEL": "m")") + member + "}";
    EXPECT_EQ(parse_config_values(bytes).send_digest, on) << bytes;
  }
  ConfigValues values{"k", "u", "m", "p", true};
  const std::string off = format_config(values);
  EXPECT_EQ(off.find("SEND_DIGEST"), std::string::npos);
  values.send_digest = true;
  // Cuts the last two characters, the line break and the brace, and puts the new member there. All
  // bytes before it must be the same as with the option off.
  EXPECT_EQ(format_config(values),
            off.substr(0, off.size() - 2) + ",\n    \"SEND_DIGEST\": true\n}");
}

TEST(ConfigFile, AtomicWriteIsOwnerOnlyAndLeavesTheOldFileOnFailure) {
  ScopedWorkDir dir;
  write_file("config.json", "old");
  write_file_atomically("config.json", "new", 0600);
  EXPECT_EQ(read_file("config.json"), "new");
  struct stat info {};
  ASSERT_EQ(stat("config.json", &info), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A target that cannot be replaced (a non-empty folder) keeps what it was
  // and leaves no temporary file behind.
  std::filesystem::create_directories("folder.json/inside");
  EXPECT_THROW(write_file_atomically("folder.json", "x", 0600), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_directory("folder.json/inside"));
  // The folder for the file does not exist; it is not created, the write fails.
  EXPECT_THROW(write_file_atomically("no/such/dir/config.json", "x", 0600), std::runtime_error);
  int entries = 0;
  // The iterator lists hidden names as well, so a temporary file left behind would raise the
  // count.
  for (auto& e : std::filesystem::directory_iterator(".")) entries += e.exists();
  EXPECT_EQ(entries, 2);  // config.json and folder.json only
}

TEST(ConfigFile, LinksAreWrittenThroughAndFifosAndDevicesAreRefused) {
  namespace fs = std::filesystem;
  ScopedWorkDir dir;
  fs::create_directory("real");
  write_file("real/config.json", "old");
  fs::create_symlink("real/config.json", "config.json");
  // The target does not exist yet. Writing through the link must create real/missing.json and not
  // put a file in the link's place.
  fs::create_symlink("real/missing.json", "dangling.json");
  // A link to a link: chain.json leads to config.json and from there to real/config.json.
  fs::create_symlink("config.json", "chain.json");
  write_file_atomically("config.json", "new", 0600);
  EXPECT_EQ(read_file("real/config.json"), "new");
  write_file_atomically("dangling.json", "made", 0666);
  WindowPositionManager positions("chain.json");
  positions.save_position("main_window", "1x1+5+6");
  for (const char* link : {"config.json", "dangling.json", "chain.json"}) {
    EXPECT_TRUE(fs::is_symlink(link)) << link << " was replaced by a file";
  }
  // The file held "new", which is not JSON, so the position store started empty and wrote just its
  // own entry. Of "1x1+5+6" it keeps the part after the size.
  EXPECT_EQ(read_file("real/config.json"), R"({"main_window": "5+6"})");
  EXPECT_EQ(read_file("real/missing.json"), "made");
  // Two entries are expected, config.json and missing.json.
  EXPECT_EQ(std::distance(fs::directory_iterator("real"), fs::directory_iterator()), 2)
      << "a temporary file was left";

  // A FIFO (or a device) is neither opened nor replaced, and nothing waits.
  ASSERT_EQ(::mkfifo("fifo.json", 0600), 0);
  for (const char* path : {"fifo.json", "/dev/null"}) {
    // A try block instead of EXPECT_THROW, because both the reason and the full message are
    // checked. They are built with tr() and so hold in any language.
    try {
      write_file_atomically(path, "x", 0600);
      ADD_FAILURE() << path << " was written";
    } catch (const FileError& error) {
      EXPECT_EQ(error.reason(), tr("not_regular_file")) << path;
      EXPECT_EQ(std::string(error.what()),
                fill(tr("cannot_write_file"), path) + ": " + tr("not_regular_file"));
    }
  }
  EXPECT_TRUE(fs::is_fifo("fifo.json"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // Opening a FIFO for reading normally waits for a writer, and there is none. That this line
  // returns at all shows that the file type is checked first.
  EXPECT_THROW(read_config("fifo.json"), ConfigError);
  EXPECT_EQ(load_config_values("fifo.json").api_key, "");
}

TEST(ConfigFile, PositionFileNamingTheConfigurationIsRecognised) {
  namespace fs = std::filesystem;
  ScopedWorkDir dir;
  write_file("config.json", "{}");
  fs::create_symlink("config.json", "link.json");
  fs::create_hard_link("config.json", "hard.json");
  fs::create_directory("sub");
  // The first three are spellings of one path, the fourth is a link. The hard link has a path of
  // its own and can only be recognised by the file behind it.
  for (const char* same :
       {"config.json", "./config.json", "sub/../config.json", "link.json", "hard.json"}) {
    EXPECT_TRUE(same_file(same, "config.json")) << same;
  }
  fs::remove("config.json");
  // With the file gone there is nothing on disk to compare, so the paths themselves must decide.
  EXPECT_TRUE(same_file("./config.json", "config.json")) << "a file not made yet";
  for (const char* other : {"window_positions.json", "sub", "config.json.bak"}) {
    EXPECT_FALSE(same_file(other, "config.json")) << other;
  }
}

TEST(AtomicFileTest, ANewFileNeverReplacesOneTakenMeanwhile) {
  ScopedWorkDir dir;
  // The number goes before the extension of the last path part. A dot in a folder name or at the
  // start of a file name does not begin an extension.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"a.csv", "a_2.csv"},
      {"dir.x/b", "dir.x/b_2"},
      {".hidden", ".hidden_2"},
      {"BTC-USDT_15m_100条_20240101120000.csv", "BTC-USDT_15m_100条_20240101120000_2.csv"}};
  for (const auto& [name, second] : names) EXPECT_EQ(numbered_name(name, 2), second);

  write_file("a.csv", "earlier");
  write_file("a_2.csv", "earlier too");
  AtomicFile file("a.csv", 0666);
  file.write("new");
  // a.csv and a_2.csv are taken, so the third name is used, and path() reports it afterwards.
  EXPECT_EQ(file.commit_without_replacing(), "a_3.csv");
  EXPECT_EQ(file.path(), "a_3.csv");
  EXPECT_EQ(read_file("a.csv"), "earlier");
  EXPECT_EQ(read_file("a_3.csv"), "new");

  // Writers racing for one free name each get their own.
  constexpr int WRITERS = 8;
  // Sized beforehand, so each thread writes to its own element and no lock is needed.
  std::vector<std::string> taken(WRITERS);
  std::vector<std::thread> threads;
  for (int i = 0; i < WRITERS; ++i) {
    threads.emplace_back([i, &taken] {
      AtomicFile racing("race.csv", 0666);
      racing.write(std::to_string(i));
      taken[i] = racing.commit_without_replacing();
    });
  }
  for (auto& thread : threads) thread.join();
  std::sort(taken.begin(), taken.end());
  // After sorting, equal names would be neighbours; unique() returns the end only when there are
  // none.
  EXPECT_EQ(std::unique(taken.begin(), taken.end()), taken.end());
  for (int i = 0; i < WRITERS; ++i) {
    // The names run from race.csv and race_2.csv to race_8.csv. Each writer wrote one digit, so a
    // size of 1 shows that each file holds one writer's text.
    EXPECT_EQ(read_file(i == 0 ? "race.csv" : numbered_name("race.csv", i + 1)).size(), 1u);
  }
}

TEST(Positions, FileFormatIsByteExactAndKeepsEveryEntry) {
  ScopedWorkDir dir;
  write_file("window_positions.json",
             R"({"result_window": "10+20", "main_window": "1+2", "other": {"x": [1, "é"]}})");
  WindowPositionManager store("window_positions.json");
  EXPECT_EQ(store.get_position("main_window"), "1+2");
  EXPECT_EQ(store.get_position("other"), std::nullopt);  // not a text
  EXPECT_EQ(store.get_position("config_window"), std::nullopt);

  // Only the part after the first "+" is kept, so the size is dropped and "300x320+-8+0" becomes
  // "-8+0". An existing entry keeps its place in the file, a new one goes to the end, and entries
  // of other kinds are written back.
  store.save_position("main_window", "380x580+412+118");
  store.save_position("progress_window", "300x320+-8+0");
  store.save_position("config_window", "500x630");  // no "+": nothing recorded
  EXPECT_EQ(
      read_file("window_positions.json"),
      R"({"result_window": "10+20", "main_window": "412+118", "other": {"x": [1, "\u00e9"]}, )"
      R"("progress_window": "-8+0"})");
  // A second store reads the file anew, so the entry must come from the disk and not from the
  // memory of the first.
  WindowPositionManager again("window_positions.json");
  EXPECT_EQ(again.get_position("progress_window"), "-8+0");
}

TEST(Positions, NonAsciiIsEscapedLikeJsonAsciiOutput) {
  nlohmann::ordered_json map = nlohmann::ordered_json::object();
  map["k\xC3\xA9y"] = "\xE9\xA3\x8E \xF0\x9F\x9A\x80 \"\\\n\x01";
  EXPECT_EQ(format_positions(map), R"({"k\u00e9y": "\u98ce \ud83d\ude80 \"\\\n\u0001"})");
  EXPECT_EQ(format_positions(nlohmann::ordered_json::object()), "{}");
}

TEST(Positions, FilesNestedTooDeeplyCountAsMalformed) {
  const auto file = [](std::size_t depth) {
    return R"({"other": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
           R"(, "main_window": "1+2"})";
  };
  const std::string deepest = file(MAX_FILE_NESTING);
  // At the limit the file is read and written back without a changed byte; one level deeper, all
  // entries are lost, main_window among them.
  EXPECT_EQ(format_positions(parse_positions(deepest)), deepest);
  EXPECT_TRUE(parse_positions(file(MAX_FILE_NESTING + 1)).empty());
  // Deep enough to exhaust the stack if such a file were read.
  EXPECT_TRUE(parse_positions(file(500000)).empty());
}

TEST(Positions, UnreadableOrMalformedFilesCountAsEmptyAndAreOverwritten) {
  ScopedWorkDir dir;
  // Broken JSON, an array, no bytes at all and a bare text: in each case the store starts empty,
  // and the next save leaves nothing of the old content.
  for (const char* bytes : {"{not json", "[\"a\"]", "", "\"412+118\""}) {
    write_file("pos.json", bytes);
    WindowPositionManager store("pos.json");
    EXPECT_TRUE(store.positions().empty()) << bytes;
    store.save_position("main_window", "1x1+5+6");
    EXPECT_EQ(read_file("pos.json"), R"({"main_window": "5+6"})");
  }
  // A store whose file cannot be written keeps working in memory.
  WindowPositionManager lost("missing/dir/pos.json");
  // The folder is missing, so the write fails, but neither creating the store nor saving may
  // throw.
  lost.save_position("main_window", "1x1+7+8");
  EXPECT_EQ(lost.get_position("main_window"), "7+8");
}

}  // namespace
}  // namespace kd
