// portrait run as the web server starts it, one CGI process per request, on a served root (alice
// and bob read "Photos"): photos with their thumbnails made by the host's worker, faces of person
// groups written into the catalogue, and the image tool's runs read from the host action log.
#pragma once

#include "host/processes.h"
#include "smart/facelib.h"
#include "smart/smartdb.h"
#include "tests/support/media_maker.h"
#include "tests/transfer/egress_world.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

class PortraitWorld : public EgressWorld {
public:
    // One GET request to portrait; the whole output.
    std::string Portrait(const std::string& query)
    {
        std::string out;
        EXPECT_EQ(Run_Program({Program("portrait")}, &out, nullptr, {"REQUEST_METHOD=GET", "QUERY_STRING=" + query}),
                  0);
        return out;
    }

    // A gradient JPEG of this size ("1000x800") in "Photos"; the tool's output is kept between runs.
    void Sized_Photo(const std::string& name, const std::string& size)
    {
        Media_Tool({"/usr/bin/convert", "-size", size, "gradient:red-blue", root.path("/volume1/Photos/" + name)});
    }

    // The served catalogue with the smart-album tables.
    void Serve_With_Faces()
    {
        Serve();
        SmartDB::DBManager manager;
        ASSERT_TRUE(manager.Initialised());
    }

    // A face of group gid on the catalogued file of that name, its box in the photo's pixels.
    void Face(const std::string& name, int fid, int gid, int x, int y, int w, int h, double quality = 0.9)
    {
        std::string inode = Sql("SELECT inFile FROM LM_Media WHERE name = '" + name + "';");
        ASSERT_FALSE(inode.empty()) << name;
        Sql("INSERT INTO face VALUES ('volume1', " + inode + ", " + std::to_string(fid) + ", " + std::to_string(gid) +
            ", " + std::to_string(quality) + ", " + std::to_string(x) + ", " + std::to_string(y) + ", " +
            std::to_string(w) + ", " + std::to_string(h) + ");");
    }

    // The logical path of a file's thumbnail folder item ("/volume1/.@thumbnail/<inode>/<file>").
    std::string Thumbnail_Of(const std::string& name, const std::string& file)
    {
        struct stat st;
        EXPECT_EQ(stat(root.path("/volume1/Photos/" + name).c_str(), &st), 0) << name;
        return "/volume1/.@thumbnail/" + std::to_string((long long)st.st_ino) + "/" + file;
    }

    // The crop's name in the cache: image ID, face ID and the photo's checksum joined by "_".
    std::string Crop_Name(const std::string& name, int fid)
    {
        return Media_Id(name) + "_" + std::to_string(fid) + "_" +
               Sql("SELECT COALESCE(md5sum, '') FROM LM_Media WHERE name = '" + name + "';");
    }

    // The catalogue forgets the photo's checksum, as before the indexer or the checksum daemon
    // filled it.
    void Forget_Checksum(const std::string& name)
    {
        Sql("UPDATE LM_Media SET md5sum = NULL WHERE name = '" + name + "';");
    }

    static std::string Crop_Path(const std::string& crop) { return std::string(LM_FACE_COVER_DIR "/") + crop; }

    // The image tool's runs so far, as the action log notes them ("magick ARGS").
    static std::vector<std::string> Tool_Runs()
    {
        std::vector<std::string> runs;
        for (const std::string& line : Host_Action_Log_Lines())
            if (line.compare(0, 7, "magick ") == 0)
                runs.push_back(line);
        return runs;
    }

    // The answer that hands a crop to the web server, the time line aside (checked for its form).
    static std::string Sent_Without_Time(std::string out)
    {
        size_t at = out.find("Last-Modified: ");
        if (at == std::string::npos)
            return out;
        size_t end = out.find('\n', at);
        std::string date = out.substr(at + 15, end - at - 15);
        // "Mon, 14 Dec 2026 21:16:05 GMT"
        EXPECT_EQ(date.size(), 29u) << date;
        EXPECT_EQ(date.compare(date.size() - 4, 4, " GMT"), 0) << date;
        return out.erase(at, end + 1 - at);
    }

    // The header block of a crop sent, without its time line.
    static std::string Sent(const std::string& crop)
    {
        RAIIful_Char_Pointer name;
        EXPECT_EQ(Url_Encode(crop.c_str(), name.Out()), 0);
        return "Content-Disposition: attachment;filename=\"" + std::string(name.Get()) + "\"\n" +
               "Content-type: image/jpeg; charset=binary\n" + "X-Sendfile: " + Send_Path(Crop_Path(crop)) + "\n\n";
    }
};
