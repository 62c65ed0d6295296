// Media edits at a million media with three tags each over 20,000 texts: the tags of 10, 500 and
// 5,000 media, adding and deleting two tags on 500 (before and after the tag indexes) and a mode-2
// capture-time shift of 1,000, each against the per-media path and permission checks alone for the
// same media (the floor), with the time the write lock is held; and the largest tag edit, run again
// and again on one media.
#include "bench/synthetic_catalogue.h"
#include "catalogue/core/media_id.h"
#include "catalogue/ops/dataretrieving.h"
#include "catalogue/ops/sql_fragments.h"
#include "host/json_layer.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

// The write lock: from the start of BEGIN IMMEDIATE to the end of the COMMIT or ROLLBACK of any
// connection this process opens, seen through SQLite's statement trace.
std::chrono::steady_clock::time_point lock_taken;
double lock_held_ms = 0;

bool starts(const char* sql, const char* word)
{
    return sql && strncmp(sql, word, strlen(word)) == 0;
}

int trace(unsigned kind, void*, void* p, void*)
{
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
    if (kind == SQLITE_TRACE_STMT && starts(sql, "BEGIN IMMEDIATE"))
        lock_taken = std::chrono::steady_clock::now();
    else if (kind == SQLITE_TRACE_PROFILE && (starts(sql, "COMMIT") || starts(sql, "ROLLBACK")))
        lock_held_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - lock_taken).count();
    return 0;
}

int watch_connection(sqlite3* db, const char**, const struct sqlite3_api_routines*)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, trace, nullptr);
    return SQLITE_OK;
}

struct series {
    std::string name;
    std::vector<double> ms;
    double p50() { return pct(0.5); }
    double p95() { return pct(0.95); }
    double pct(double q)
    {
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, (size_t)((ms.size() - 1) * q + 0.5))];
    }
    void print()
    {
        printf("%-52s p50 %10.2f ms   p95 %10.2f ms\n", name.c_str(), p50(), p95());
    }
};

double time_ms(const std::function<void()>& body)
{
    auto t0 = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void ratio(series& floor, series& measured)
{
    printf("%-52s %.2f\n", ("  ratio " + measured.name + " / floor").c_str(), measured.p50() / floor.p50());
    fflush(stdout);
}

void expect_ok(int rc, const char* what)
{
    if (rc < 0)
        must(rc, what);
}

// The floor: one connection and one path finder, and the edits' own read or write check of each media.
void checks_alone(const std::vector<std::string>& ids, int bit)
{
    RAIIful_Sqlite db;
    expect_ok(Sqlite_Open_Lumaro(db.Out()), "open");
    Lm_Path_Finder finder(db);
    int allowed = 0;
    for (const std::string& id : ids) {
        RAIIful_Char_Pointer storage;
        long long inode = 0;
        if (Check_Valid_Image_ID_And_Get_Storage_Inode(id.c_str(), storage.Out(), &inode) != 1)
            must(-22, "media ID");
        int rc = bit == HOST_PERMISSION_WRITE ? Lm_User_Can_Write_File(finder, "alice", storage, inode)
                                              : Lm_User_Can_Read_File(finder, "alice", storage, inode);
        expect_ok(rc, "permission");
        allowed += rc;
    }
    if (allowed != (int)ids.size())
        must(-13, "permission");
}

RAIIful_Json id_list(const std::vector<std::string>& ids)
{
    RAIIful_Json list(Json_List_Init());
    for (const std::string& id : ids)
        Json_List_Add_Str(list, id.c_str());
    return list;
}

void tag_lists(const char* phase, const std::vector<std::string>& all, int runs, const std::vector<size_t>& sizes)
{
    for (size_t n : sizes) {
        std::vector<std::string> ids(all.begin(), all.begin() + n);
        RAIIful_Json list = id_list(ids);
        std::string size = std::to_string(n);
        series floor{std::string(phase) + " floor: read checks of " + size, {}};
        series taglist{std::string(phase) + " getTaglist of " + size + " media", {}};
        checks_alone(ids, HOST_PERMISSION_READ);  // warm the page cache
        for (int i = 0; i < runs; ++i) {
            floor.ms.push_back(time_ms([&] { checks_alone(ids, HOST_PERMISSION_READ); }));
            taglist.ms.push_back(time_ms([&] {
                RAIIful_Json answer(Json_Dict_Init());
                expect_ok(List_Files_Tag_Union_Intersection("alice", list, 0, answer), "getTaglist");
                benchmark::DoNotOptimize(answer.Get());
            }));
        }
        floor.print();
        taglist.print();
        ratio(floor, taglist);
    }
}

void tag_edits(const char* phase, const std::vector<std::string>& all, int runs)
{
    std::vector<std::string> ids(all.begin(), all.begin() + 500);
    RAIIful_Json list = id_list(ids);
    RAIIful_Json texts(Json_From_String("[\"bench one\", \"bench two\"]"));
    series floor{std::string(phase) + " floor: write checks of 500", {}};
    series add{std::string(phase) + " add 2 tags to 500 media", {}};
    series del{std::string(phase) + " delete 2 tags from 500 media", {}};
    series add_lock{std::string(phase) + " add: write lock held", {}};
    series del_lock{std::string(phase) + " delete: write lock held", {}};
    for (int i = 0; i < runs; ++i) {
        floor.ms.push_back(time_ms([&] { checks_alone(ids, HOST_PERMISSION_WRITE); }));
        lock_held_ms = 0;
        add.ms.push_back(time_ms([&] { expect_ok(Add_File_Tag_General("alice", list, texts, 0), "add"); }));
        add_lock.ms.push_back(lock_held_ms);
        RAIIful_Json tag_ids(Json_List_Init());
        {
            RAIIful_Sqlite db;
            expect_ok(Sqlite_Open_Lumaro(db.Out()), "open");
            Lm_Statement stmt(db, "SELECT id FROM LM_Tag_List WHERE tag IN ('bench one', 'bench two');");
            expect_ok(stmt.Each_Row([&](const Lm_Statement& row) { Json_List_Add_Int64(tag_ids, row.Col_Int(0)); }),
                      "tag IDs");
        }
        lock_held_ms = 0;
        del.ms.push_back(time_ms([&] { expect_ok(Del_File_Tag_General("alice", list, tag_ids, 0), "delete"); }));
        del_lock.ms.push_back(lock_held_ms);
    }
    floor.print();
    add.print();
    add_lock.print();
    del.print();
    del_lock.print();
    ratio(floor, add);
    ratio(floor, del);
}

// The most tags one edit may add (1000), each run to the same media, which holds
// more tags at every run: the work of an edit stays linear in the tags, however many the media has.
void many_tags(const std::vector<std::string>& all, int runs)
{
    RAIIful_Json list = id_list({all.front()});
    series add{"add 1000 new tags to one media (1000 more each run)", {}};
    series add_lock{"add 1000: write lock held", {}};
    for (int i = 0; i < runs; ++i) {
        RAIIful_Json texts(Json_List_Init());
        for (int t = 0; t < LM_TAG_EDIT_TAGS_MAX; ++t)
            Json_List_Add_Str(texts, ("many " + std::to_string(i) + "-" + std::to_string(t)).c_str());
        lock_held_ms = 0;
        add.ms.push_back(time_ms([&] { expect_ok(Add_File_Tag_General("alice", list, texts, 0), "add many"); }));
        add_lock.ms.push_back(lock_held_ms);
    }
    add.print();
    add_lock.print();
}

// A mode-2 shift of 1,000 media: every write check, the earliest time in one query, one transaction.
void time_shift(const std::vector<std::string>& all, int runs)
{
    std::vector<std::string> ids(all.begin(), all.begin() + 1000);
    RAIIful_Json list = id_list(ids);
    series floor{"floor: write checks of 1000", {}};
    series shift{"mode-2 shift of 1000 media", {}};
    series shift_lock{"shift: write lock held", {}};
    for (int i = 0; i < runs; ++i) {
        floor.ms.push_back(time_ms([&] { checks_alone(ids, HOST_PERMISSION_WRITE); }));
        const char* when = i % 2 ? "2024:03:05:09:00:00" : "2020:01:01:12:00:00";
        lock_held_ms = 0;
        shift.ms.push_back(time_ms([&] { expect_ok(Set_Files_Time("alice", list, when, "GMT+00:00", 2), "shift"); }));
        shift_lock.ms.push_back(lock_held_ms);
    }
    floor.print();
    shift.print();
    shift_lock.print();
    ratio(floor, shift);
}

} // namespace

int main(int argc, char** argv)
{
    int total = argc > 1 ? atoi(argv[1]) : 1000000;
    int runs = argc > 2 ? atoi(argv[2]) : 10;
    // Without the tag index each media of a list and each link of an edit scans LM_Tag (about 0.1 s at
    // 3M rows): one run there, and no list of 5,000.
    int slow_runs = argc > 3 ? atoi(argv[3]) : 1;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(watch_connection));
    Bench_Make_Root();
    generated g;
    {
        RAIIful_Sqlite db;
        must(Sqlite_Open_Lumaro(db.Out()), "open");
        auto t0 = std::chrono::steady_clock::now();
        g = generate(db, total);
        add_tags(db, 20000, 3);
        auto t1 = std::chrono::steady_clock::now();
        printf("generated %d media with 3 tags each in %.1f s\n", total,
               std::chrono::duration<double>(t1 - t0).count());
        // The schema step made every read index; the tag indexes go for the first pass.
        for (const char* index : {LM_INDEX_TAG_MEDIA, LM_INDEX_TAG_TEXT})
            must(Sqlite_Exec_Statement(db, (std::string("DROP INDEX IF EXISTS ") + index + ";").c_str()), "drop");
        must(Analyze_Read_Indexes(db), "analyze");
    }
    for (const std::string& id : g.big_files_media)
        make_file(id, 0666);

    printf("\n== without tag indexes ==\n");
    tag_lists("without", g.big_files_media, slow_runs, {10, 500});
    tag_edits("without", g.big_files_media, slow_runs);
    {
        RAIIful_Sqlite db;
        must(Sqlite_Open_Lumaro(db.Out()), "open");
        auto t0 = std::chrono::steady_clock::now();
        must(Create_Read_Indexes(db), "indexes");
        must(Analyze_Read_Indexes(db), "analyze");
        auto t1 = std::chrono::steady_clock::now();
        printf("\nindexes built and analysed in %.2f s\n", std::chrono::duration<double>(t1 - t0).count());
    }
    printf("\n== with tag indexes ==\n");
    tag_lists("with", g.big_files_media, runs, {10, 500, 5000});
    tag_edits("with", g.big_files_media, runs);
    many_tags(g.big_files_media, runs);
    printf("\n== capture times ==\n");
    time_shift(g.big_files_media, runs);
    Bench_Remove_Root();
    return 0;
}
