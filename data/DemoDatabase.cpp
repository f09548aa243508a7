/*
 * Generates the rows of four sample tables from fixed word lists and seeded pseudo-random numbers,
 * and writes them through an engine connection. CreateDemoDatabase leaves an existing file alone;
 * otherwise it opens a SQLite file under a temporary name, has FillDemoDatabase fill it and
 * renames it into place. FillDemoDatabase runs the four table builders in one transaction, so an
 * exception in one takes back the work of the others. Each builder seeds its own Dice, so changing
 * the draws for one table leaves the rows of the others as they were. Orders and customers draw on
 * the same list of companies.
 */
#include "DemoDatabase.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>

#include "DateUtil.h"
#include "DbError.h"
#include "NumText.h"
#include "engines/Engine.h"

namespace fs = std::filesystem;
using engines::Param;

namespace {

// A small deterministic generator, so every DEMO database holds the same rows.
class Dice {
public:
    explicit Dice(std::uint64_t seed) : state_(seed) {}
    // One step of a linear congruential generator on 64 bits; overflow wraps, as unsigned
    // arithmetic does. The low bits of such a state repeat after short periods, so the result is
    // the top 31 bits, 0 to 2147483647. An added or dropped call shifts what the same Dice gives
    // afterwards.
    std::uint32_t Next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    // Gives 0 to n - 1. n must be positive: zero would divide by zero, and a negative n would
    // become a huge unsigned divisor.
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
    // The length comes from the array's type, so a list can grow without a count to update.
    template <typename T, std::size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Below(static_cast<int>(N))];
    }

private:
    std::uint64_t state_;
};

// Appends the low bytes of v, lowest first, as BMP headers store numbers: 54 in 4 bytes becomes 36
// 00 00 00 in hex.
void PutLE(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

struct Rgb {
    int r, g, b;
};

// A 24-bit BMP picture: a fish of the given colours on water.
std::string FishPicture(int width, int height, Rgb body, Rgb fin, int variant) {
    // BMP rows take a multiple of four bytes. Adding 3 and clearing the two low bits rounds up: 5
    // pixels are 15 bytes, 15 + 3 = 18, and 18 becomes 16.
    const int rowBytes = (width * 3 + 3) & ~3;
    std::string bmp = "BM";
    // The pixels start after 54 bytes, 14 of file header and 40 of info header. The sizes written
    // here must count the padded rows appended below.
    PutLE(bmp, static_cast<std::uint32_t>(54 + rowBytes * height), 4);
    PutLE(bmp, 0, 4);
    PutLE(bmp, 54, 4);
    PutLE(bmp, 40, 4);
    PutLE(bmp, static_cast<std::uint32_t>(width), 4);
    // A positive height tells readers that the bottom row comes first, which the loop over y
    // relies on.
    PutLE(bmp, static_cast<std::uint32_t>(height), 4);
    PutLE(bmp, 1, 2);
    PutLE(bmp, 24, 2);
    PutLE(bmp, 0, 4);
    PutLE(bmp, static_cast<std::uint32_t>(rowBytes * height), 4);
    PutLE(bmp, 2835, 4);
    PutLE(bmp, 2835, 4);
    PutLE(bmp, 0, 4);
    PutLE(bmp, 0, 4);
    // Centre and half axes of the body's ellipse. The centre lies left of the middle, which leaves
    // room for the tail, and variant sets the half height to 22, 25, 28 or 31 percent of the
    // picture's.
    const double cx = width * 0.45, cy = height * 0.5, rx = width * 0.32,
                 ry = height * (0.22 + 0.03 * (variant % 4));
    for (int y = 0; y < height; ++y) {  // bottom-up rows
        std::string row;
        for (int x = 0; x < width; ++x) {
            Rgb c{20 + y * 60 / height, 70 + y * 90 / height, 150 + y * 80 / height};
            const double dx = (x - cx) / rx, dy = (y - cy) / ry;
            const bool inBody = dx * dx + dy * dy <= 1.0;
            // A wedge that opens away from the body: in a picture 48 pixels wide it covers x from
            // 34 to 43, and its half height grows by 0.9 pixels per column.
            const bool inTail =
                x > cx + rx * 0.8 && x < cx + rx * 1.45 && std::abs(y - cy) < (x - cx - rx * 0.8) * 0.9;
            // Later tests paint over earlier ones, in the order water, tail, body, stripes, eye.
            // The body therefore hides the narrow end of the tail where the two overlap.
            if (inTail) c = fin;
            if (inBody) {
                c = body;
                // stripes differ from fish to fish
                if (variant % 3 == 0 && (x / 3) % 2 == 0) c = fin;
                // A level band about three rows high. Variants that leave 2 when divided by 3 get
                // no stripes.
                if (variant % 3 == 1 && std::abs(y - static_cast<int>(cy)) <= 1) c = fin;
            }
            // The eye sits near the left end and above the middle, since a larger y is higher in a
            // picture stored from the bottom up.
            const double ex = x - (cx - rx * 0.55), ey = y - (cy + ry * 0.25);
            if (ex * ex + ey * ey <= 2.0) c = {10, 10, 10};
            // BMP stores blue, green, red. The cast keeps one byte, so colours must stay within 0
            // to 255.
            row += static_cast<char>(c.b);
            row += static_cast<char>(c.g);
            row += static_cast<char>(c.r);
        }
        row.resize(static_cast<std::size_t>(rowBytes), '\0');
        bmp += row;
    }
    return bmp;
}

// Columns of text, memos, dates and times, GUIDs and pictures are declared with types
// whose SQLite affinity keeps the bytes (CLOB, DATE TEXT, GUID TEXT, GRAPHIC BLOB): a
// bare MEMO or GUID has numeric affinity and would store a memo "007" as the number 7.
// Indexes carry the name of the column they sort, so a click on that column's title sorts.
void CreateFish(engines::Connection& c) {
    c.Execute(
        "CREATE TABLE fish (\"Species No\" REAL PRIMARY KEY, Category TEXT, Common_Name TEXT, "
        "\"Species Name\" TEXT, \"Length (cm)\" REAL, Length_In REAL, Notes CLOB, Graphic GRAPHIC BLOB)",
        {});
    // SQLite keeps index names in one namespace with the table names of the whole database, so the
    // other builders must not use this name again.
    c.Execute("CREATE INDEX Category ON fish (Category)", {});
    c.Execute("CREATE INDEX Length_In ON fish (Length_In)", {});
    static const char* const categories[] = {"Shark", "Shad", "Snapper",   "Grouper",     "Wrasse",
                                             "Eel",   "Ray",  "Angelfish", "Triggerfish", "Goby"};
    static const char* const looks[] = {"Banded",  "Spotted", "Golden", "Striped",  "Blue",  "Dusky",
                                        "Painted", "Silver",  "Masked", "Freckled", "Royal", "Pale"};
    static const char* const places[] = {"Reef",    "Lagoon", "Kelp",    "Sand",
                                         "Harbour", "Cave",   "Current", "Shoal"};
    static const char* const stems[] = {"Cora",  "Thala", "Pela", "Squa", "Lutja",
                                        "Labro", "Muru",  "Raja", "Poma", "Gobi"};
    static const char* const ends[] = {"nus", "ssa", "gus", "lis", "tes", "rax", "don", "pis"};
    static const char* const epithets[] = {"fasciatus", "maculosus", "aureus",    "lineatus", "caeruleus",
                                           "obscurus",  "pictus",    "argenteus", "larvatus", "regalis"};
    static const char* const habits[] = {"It feeds at dawn and dusk along the edge of the reef.",
                                         "Young fish keep to sheltered water and move out as they grow.",
                                         "It is seldom seen in open water and hides among rocks by day.",
                                         "Schools of a few hundred gather over sandy ground in summer.",
                                         "Divers report that it is curious and approaches slowly."};
    Dice dice(1729);
    const std::string sql = "INSERT INTO fish VALUES (?1,?2,?3,?4,?5,?6,?7,?8)";
    for (int i = 0; i < 28; ++i) {
        // Categories go round in turn, so 28 rows hold the first eight three times and the last
        // two twice. The stems list is read with the same number, so a category keeps the first
        // part of its species name.
        const int cat = i % 10;
        const std::string category = categories[cat];
        std::string common = std::string(dice.Pick(looks)) + " " + dice.Pick(places) + " " + category;
        std::string species = std::string(stems[cat]) + dice.Pick(ends) + " " + dice.Pick(epithets);
        // 8.0 to 197.9 in steps of a tenth.
        const double cm = 8 + dice.Below(1900) / 10.0;
        std::string notes = "The " + common + " grows to about " + FloatText(cm) + " cm.\r\n" +
                            dice.Pick(habits) + "\r\n" + dice.Pick(habits);
        Rgb body{60 + dice.Below(190), 60 + dice.Below(190), 40 + dice.Below(120)};
        // Halving keeps the fin within a byte: the greenest body, 249, gives 124 + 40 = 164.
        Rgb fin{body.r / 2, body.g / 2 + 40, body.b / 2 + 60};
        // The INSERT names no columns, so these values must stand in the order of the CREATE
        // TABLE. Inches are rounded to two decimals (8 cm gives 3.15), and the notes are null for
        // i = 8, 17 and 26.
        std::vector<Param> row{
            Param::MakeFloat(90010 + i * 10),
            Param::MakeText(category),
            Param::MakeText(common),
            Param::MakeText(species),
            Param::MakeFloat(cm),
            Param::MakeFloat(std::round(cm / 2.54 * 100.0) / 100.0),
            i % 9 == 8 ? Param::MakeNull() : Param::MakeText(notes),
            Param::MakeBlob(FishPicture(48, 32, body, fin, i)),
        };
        c.Execute(sql, row);
    }
}

const char* const Companies[] = {
    "Northgate Divers",    "Blue Fathom Supply", "Coral Coast Outfitters", "Kelp & Co.",
    "Deepwater Traders",   "Harbour Light Gear", "Saltmarsh Sports",       "Tidewater Charters",
    "Ocean Gate Shop",     "Reefside Rentals",   "Pelican Point Dive",     "Sea Glass Trading",
    "Lighthouse Aquatics", "Sandbar Supplies",   "Gull Island Tours",      "Mariner's Rest",
    "Breakwater Ltd",      "Seahorse Scuba",     "Driftwood Imports",      "Trident Dive Club"};
// Counted from the list, so customers gets one row per company and orders draws within bounds.
constexpr int CompanyCount = static_cast<int>(sizeof Companies / sizeof Companies[0]);

void CreateCustomers(engines::Connection& c) {
    c.Execute(
        "CREATE TABLE customers (CustNo INTEGER PRIMARY KEY, Company VARCHAR(40), City TEXT, "
        "Country TEXT, Phone VARCHAR(20), FirstOrder DATE TEXT, Credit MONEY)",
        {});
    c.Execute("CREATE INDEX Company ON customers (Company)", {});
    // City as the second column orders the rows within one country.
    c.Execute("CREATE INDEX Country ON customers (Country, City)", {});
    static const char* const cities[][2] = {{"Harwick", "Freeland"}, {"Port Elm", "Freeland"},
                                            {"Saltby", "Marovia"},   {"Kestrel Bay", "Marovia"},
                                            {"Vantoor", "Ostland"},  {"Brill", "Ostland"}};
    Dice dice(4242);
    for (int i = 0; i < CompanyCount; ++i) {
        // The 6 must match the number of rows in cities. City and country are drawn as a pair, so
        // a city stays in its country.
        const auto& city = cities[dice.Below(6)];
        std::string phone =
            "0" + std::to_string(100 + dice.Below(900)) + "-" + std::to_string(10000 + dice.Below(90000));
        // Days stop at 28, so the drawn date exists in every month. Credit runs from 500 to 20000
        // in steps of 500.
        c.Execute(
            "INSERT INTO customers VALUES (?1,?2,?3,?4,?5,?6,?7)",
            {Param::MakeInt(1001 + i), Param::MakeText(Companies[i]), Param::MakeText(city[0]),
             Param::MakeText(city[1]), Param::MakeText(phone),
             Param::MakeText(DateTimeToIso(
                 EncodeDate(1996 + dice.Below(5), 1 + dice.Below(12), 1 + dice.Below(28)), IsoKind::Date)),
             Param::MakeFloat(500 * (1 + dice.Below(40)))});
    }
}

void CreateOrders(engines::Connection& c) {
    c.Execute(
        "CREATE TABLE orders (OrderNo INT PRIMARY KEY, Customer TEXT, Shipped DATETIME TEXT, "
        "Notes CLOB, Logo GRAPHIC BLOB)",
        {});
    c.Execute("CREATE INDEX Customer ON orders (Customer)", {});
    c.Execute("CREATE INDEX Shipped ON orders (Shipped)", {});
    static const char* const notes[] = {"Deliver to the back door.",
                                        "Customer asked for a call before shipping.",
                                        "Part of the order follows later.", "Paid in advance."};
    Dice dice(777);
    TDateTime when = EncodeDate(2001, 3, 1);
    for (int i = 0; i < 40; ++i) {
        // Moves on by 0.5 to 4.49 days, also for rows whose date is left null, so the dates
        // present rise with the order number.
        when += 0.5 + dice.Below(400) / 100.0;
        // A day has 1440 minutes; rounding to whole minutes here keeps stray seconds out of the
        // stored text.
        const double minutes = std::round(when * 1440.0);
        Rgb body{dice.Below(256), dice.Below(256), dice.Below(256)};
        // Different remainders mix nulls and values: order 5001 has date, notes and logo, while
        // 5002 has neither notes nor logo. Shipped is null for i = 10, 21 and 32.
        std::vector<Param> row{
            Param::MakeInt(5001 + i),
            Param::MakeText(Companies[dice.Below(CompanyCount)]),
            i % 11 == 10 ? Param::MakeNull()
                         : Param::MakeText(DateTimeToIso(minutes / 1440.0, IsoKind::DateTime)),
            i % 3 == 0
                ? Param::MakeText(std::string(notes[i % 4]) + "\r\nOrder " + std::to_string(5001 + i) + ".")
                : Param::MakeNull(),
            i % 4 == 0 ? Param::MakeBlob(FishPicture(16, 16, body, {255, 255, 255}, i)) : Param::MakeNull(),
        };
        c.Execute("INSERT INTO orders VALUES (?1,?2,?3,?4,?5)", row);
    }
}

void CreateAllTypes(engines::Connection& c) {
    c.Execute(
        "CREATE TABLE alltypes (ID INTEGER PRIMARY KEY AUTOINCREMENT, SmallVal SMALLINT, WordVal WORD, "
        "IntVal INT, BigVal BIGINT, BoolVal BOOLEAN, FloatVal REAL, MoneyVal MONEY, DecVal DECIMAL(12,2), "
        "DateVal DATE TEXT, TimeVal TIME TEXT, StampVal DATETIME TEXT, TextVal VARCHAR(40), MemoVal CLOB, "
        "BlobVal BLOB, PicVal GRAPHIC BLOB, GuidVal GUID TEXT)",
        {});
    Dice dice(31337);
    static const char* const words[] = {"alpha",       "Bravo",   "charlie", "Delta",
                                        "echo | pipe", "quote's", "",        "Zulu"};
    for (int i = 0; i < 24; ++i) {
        std::vector<Param> row;
        row.push_back(Param::MakeNull());  // numbered by the engine
        if (i % 12 == 11) {
            // The ID is already in the row, so this adds 16 entries. The 17 must equal the number
            // of columns and placeholders.
            row.resize(17);  // one row of nulls now and then
        } else {
            row.push_back(Param::MakeInt(dice.Below(65536) - 32768));
            row.push_back(Param::MakeInt(dice.Below(65536)));
            row.push_back(Param::MakeInt(static_cast<std::int64_t>(dice.Next()) - 2147483648LL));
            // A 31-bit number shifted by 31 stays below 2 to the power 62, so neither the shift
            // nor the change of sign on odd rows can overflow.
            row.push_back(Param::MakeInt((static_cast<std::int64_t>(dice.Next()) << 31) * (i % 2 ? -1 : 1)));
            row.push_back(Param::MakeInt(i % 2));
            row.push_back(Param::MakeFloat((dice.Below(2000000) - 1000000) / 997.0));
            row.push_back(Param::MakeFloat(dice.Below(1000000) / 100.0));
            row.push_back(Param::MakeFloat(dice.Below(100000) / 100.0));
            TDateTime day = EncodeDate(1990 + dice.Below(40), 1 + dice.Below(12), 1 + dice.Below(28));
            // Seconds divided by 86400 give a fraction of a day. Every fifth row adds a quarter
            // second, and the largest value, 86399.25, still falls within the day.
            TDateTime time = (dice.Below(86400) + (i % 5 == 0 ? 0.25 : 0.0)) / 86400.0;
            row.push_back(Param::MakeText(DateTimeToIso(day, IsoKind::Date)));
            row.push_back(Param::MakeText(DateTimeToIso(time, IsoKind::Time)));
            row.push_back(Param::MakeText(DateTimeToIso(day + time, IsoKind::DateTime)));
            row.push_back(Param::MakeText(std::string(words[i % 8]) + " " + std::to_string(i)));
            row.push_back(Param::MakeText("Line one of " + std::to_string(i) + "\r\nLine two"));
            std::string blob;
            // Lengths grow with i from 16 bytes, and the bytes may include zeros, which
            // std::string holds like any other.
            for (int b = 0; b < 16 + i; ++b) blob += static_cast<char>(dice.Below(256));
            row.push_back(Param::MakeBlob(blob));
            row.push_back(Param::MakeBlob(FishPicture(12, 8, {200, 40, 40}, {250, 200, 0}, i)));
            char guid[40];
            // The fixed 4 and a are the version and variant digits of a random GUID. The text is
            // 36 characters, which fits the buffer with its end mark.
            std::snprintf(guid, sizeof guid, "%08x-%04x-4%03x-a%03x-%08x%04x", dice.Next(), dice.Below(65536),
                          dice.Below(4096), dice.Below(4096), dice.Next(), dice.Below(65536));
            row.push_back(Param::MakeText(guid));
        }
        c.Execute("INSERT INTO alltypes VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)",
                  row);
    }
}

}  // namespace

void FillDemoDatabase(engines::Connection& connection) {
    // Stands before the try, so a Begin that throws does not lead to a Rollback.
    connection.Begin();
    try {
        CreateFish(connection);
        CreateOrders(connection);
        CreateCustomers(connection);
        CreateAllTypes(connection);
        connection.Commit();
    } catch (...) {
        connection.Rollback();
        throw;
    }
}

void CreateDemoDatabase(const std::string& path) {
    std::error_code ec;
    // With an error code, exists gives false when the check itself fails, so the work goes on and
    // the steps below report the trouble.
    if (fs::exists(path, ec)) return;
    fs::path target(path);
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            throw EDatabaseError("Cannot create the folder " + target.parent_path().string() + ": " +
                                 ec.message());
    }
    // The process id keeps two programs that start together from writing the same file. The name
    // stays in the target's folder, so the rename does not cross file systems.
    const std::string temp = path + ".new-" + std::to_string(::getpid());
    // Clears what an earlier process with the same id may have left; its tables would make CREATE
    // TABLE fail.
    fs::remove(temp, ec);
    try {
        {
            // The inner block ends the connection's life before the file is renamed.
            auto conn = engines::OpenSqlite(temp, true);
            FillDemoDatabase(*conn);
        }
        // On POSIX systems this replaces an existing target in one step, so if another process got
        // there first, the later file stays.
        fs::rename(temp, target);
    } catch (const std::filesystem::filesystem_error& e) {
        // File system errors become EDatabaseError, the class callers test for; the handler below
        // passes other exceptions on unchanged. Both remove the temporary file first, with an
        // error code so that a failed removal does not hide the first error.
        fs::remove(temp, ec);
        throw EDatabaseError("Cannot create the DEMO database " + path + ": " + e.what());
    } catch (...) {
        fs::remove(temp, ec);
        throw;
    }
}
