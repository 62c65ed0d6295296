// HEIC layout from the file's boxes (see heif_layout.h). Anything this walk does not know for certain
// how the image tool reads, it refuses: the caller then pings the file as before.
#include "catalogue/indexing/heif_layout.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A box: its type and its body [begin, end) in the bytes.
struct Box {
    // Four type characters followed by the terminating NUL.
    char type[5] = "";
    // The body starts after the size, the type and any 64-bit size, so it is not where the box
    // starts.
    size_t begin = 0;
    // One past the last byte of the body, which is also where the next sibling box begins.
    size_t end = 0;
};

// A bounded reader over [at, end) of the bytes; any read past the end marks it failed.
class Reader {
public:
    Reader(const unsigned char* data, size_t at, size_t end) : d_(data), at_(at), end_(end) {}
    // Reads `bytes` bytes as a big-endian number. Example: 00 00 01 0A gives 266. A count of 0
    // returns 0 without moving, which is how fields of size 0 in iloc are skipped.
    uint64_t Uint(int bytes)
    {
        uint64_t v = 0;
        // Failure is sticky. at_ moves to end_, so every later read of one or more bytes fails
        // too, and callers can check Failed() once after a run of reads.
        if (bytes < 0 || (size_t)bytes > end_ - at_) {
            failed_ = true;
            at_ = end_;
            return 0;
        }
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | d_[at_++];
        return v;
    }
    size_t At() const { return at_; }
    bool Failed() const { return failed_; }

private:
    const unsigned char* d_;
    size_t at_, end_;
    bool failed_ = false;
};

}  // namespace

// The boxes that fill [begin, end) exactly. false when one runs past the end or is malformed.
static bool read_boxes(const unsigned char* data, size_t begin, size_t end, std::vector<Box>& boxes)
{
    // Walks sibling boxes from begin, each one starting where the previous one ends, and appends
    // them in file order.
    size_t at = begin;
    while (at < end) {
        Reader r(data, at, end);
        uint64_t size = r.Uint(4);
        Box box;
        uint32_t type = (uint32_t)r.Uint(4);
        if (r.Failed())
            return false;
        for (int i = 0; i < 4; ++i)
            box.type[i] = (char)((type >> (24 - 8 * i)) & 0xff);
        // A size of 1 means a 64-bit size follows the type, and a size of 0 means the box runs to
        // the end of the range. Example: 00 00 00 18 followed by "ftyp" gives size 24, an 8-byte
        // header and a body of [at+8, at+24).
        if (size == 1) {
            size = r.Uint(8);
            if (r.Failed())
                return false;
        } else if (size == 0) {
            size = end - at;
        }
        size_t header = r.At() - at;
        // A size smaller than its own header, or one running past the range, rejects the whole
        // run.
        if (size < header || size > end - at)
            return false;
        box.begin = r.At();
        box.end = at + (size_t)size;
        boxes.push_back(box);
        at = box.end;
    }
    return at == end;
}

// Returns the only box of this type. Both "absent" and "present more than once" give null, so
// callers treat a duplicate like a missing box and refuse the file.
static const Box* find_box(const std::vector<Box>& boxes, const char* type)
{
    const Box* found = nullptr;
    for (const Box& box : boxes)
        if (memcmp(box.type, type, 4) == 0) {
            if (found)
                return nullptr;  // twice: not a plain file
            found = &box;
        }
    return found;
}

namespace {

struct Item {
    std::string type;
    // Set by read_iloc. An item that iloc lists twice is refused, and one it never lists is
    // refused later by Heif_Read_Layout.
    bool blLocated = false;
    bool blInIdat = false;  // the extents lie in the idat box's body (construction method 1)
    // read_iloc stores raw offsets. Heif_Read_Layout later checks them and, for idat items, shifts
    // them to file offsets.
    std::vector<std::pair<uint64_t, uint64_t>> extents;  // offset, length in the file
};

}  // namespace

static bool read_iinf(const unsigned char* data, const Box& iinf, std::map<uint32_t, Item>& items,
                      std::vector<uint32_t>& order)
{
    Reader r(data, iinf.begin, iinf.end);
    // A full box header: the version is in the top byte, and the flags below it are ignored.
    uint32_t version = (uint32_t)(r.Uint(4) >> 24);
    uint64_t count = r.Uint(version == 0 ? 2 : 4);
    if (r.Failed())
        return false;
    std::vector<Box> entries;
    // The body after the count must be exactly `count` boxes, and none may be of another kind.
    if (!read_boxes(data, r.At(), iinf.end, entries) || entries.size() != count)
        return false;
    for (const Box& infe : entries) {
        if (memcmp(infe.type, "infe", 4) != 0)
            return false;
        Reader e(data, infe.begin, infe.end);
        uint32_t v = (uint32_t)(e.Uint(4) >> 24);
        // Only infe versions 2 and 3 carry the item type read below. In version 3 the item ID
        // takes 4 bytes instead of 2.
        if (v != 2 && v != 3)
            return false;
        uint32_t id = (uint32_t)e.Uint(v == 2 ? 2 : 4);
        e.Uint(2);  // protection index
        uint32_t type = (uint32_t)e.Uint(4);
        // A repeated item ID refuses the file.
        if (e.Failed() || items.count(id))
            return false;
        std::string name(4, ' ');
        for (int i = 0; i < 4; ++i)
            name[(size_t)i] = (char)((type >> (24 - 8 * i)) & 0xff);
        items[id].type = name;
        // The map sorts by ID, so order keeps the file's item order, which the EXIF choice at the
        // end relies on.
        order.push_back(id);
    }
    return true;
}

static bool read_iloc(const unsigned char* data, const Box& iloc, std::map<uint32_t, Item>& items)
{
    Reader r(data, iloc.begin, iloc.end);
    uint32_t version = (uint32_t)(r.Uint(4) >> 24);
    if (version > 2)
        return false;
    // Four 4-bit sizes: offset, length, base offset and index. Example: 0x4400 gives 4-byte
    // offsets and lengths, no base and no index.
    uint32_t sizes = (uint32_t)r.Uint(2);
    int offsetSize = (int)(sizes >> 12), lengthSize = (int)((sizes >> 8) & 15), baseSize = (int)((sizes >> 4) & 15);
    int indexSize = version >= 1 ? (int)(sizes & 15) : 0;
    uint64_t count = r.Uint(version < 2 ? 2 : 4);
    for (uint64_t i = 0; i < count && !r.Failed(); ++i) {
        uint32_t id = (uint32_t)r.Uint(version < 2 ? 2 : 4);
        // The construction method is in the low 4 bits from version 1 on. 0 means file offsets and
        // 1 means inside idat. Higher methods, and any data reference other than 0, are refused.
        uint32_t method = version >= 1 ? (uint32_t)(r.Uint(2) & 15) : 0;
        uint32_t reference = (uint32_t)r.Uint(2);
        uint64_t base = r.Uint(baseSize);
        uint64_t extents = r.Uint(2);
        auto found = items.find(id);
        // The item must already be known from iinf, which is why read_iinf has to run first.
        if (found == items.end() || found->second.blLocated || method > 1 || reference != 0)
            return false;
        found->second.blLocated = true;
        found->second.blInIdat = method == 1;
        for (uint64_t e = 0; e < extents && !r.Failed(); ++e) {
            r.Uint(indexSize);
            uint64_t offset = r.Uint(offsetSize), length = r.Uint(lengthSize);
            // base + offset is not checked here. Heif_Read_Layout bounds every extent before it is
            // used.
            found->second.extents.emplace_back(base + offset, length);
        }
    }
    // The body must be used up exactly, so trailing bytes refuse the file.
    return !r.Failed() && r.At() == iloc.end;
}

// The properties associated with each item, as indexes into ipco's boxes.
static bool read_ipma(const unsigned char* data, const Box& ipma, const std::vector<Box>& properties,
                      std::map<uint32_t, std::vector<size_t>>& associations)
{
    Reader r(data, ipma.begin, ipma.end);
    uint32_t head = (uint32_t)r.Uint(4);
    uint32_t version = head >> 24, flags = head & 0xffffff;
    uint64_t count = r.Uint(4);
    for (uint64_t i = 0; i < count && !r.Failed(); ++i) {
        // Version 0 uses 2-byte item IDs and later versions use 4-byte ones.
        uint32_t id = (uint32_t)r.Uint(version < 1 ? 2 : 4);
        if (associations.count(id))
            return false;
        std::vector<size_t>& own = associations[id];
        uint64_t n = r.Uint(1);
        for (uint64_t a = 0; a < n && !r.Failed(); ++a) {
            // Flags bit 0 selects 2-byte entries with a 15-bit index. Otherwise entries are 1 byte
            // with a 7-bit index. The top bit is dropped in both forms.
            uint32_t entry = (uint32_t)r.Uint((flags & 1) ? 2 : 1);
            uint32_t index = (flags & 1) ? (entry & 0x7fff) : (entry & 0x7f);
            // Index 0 names no property and is skipped. Example: a 1-byte entry 0x83 gives index
            // 3, stored as properties[2].
            if (index == 0)
                continue;
            if (index > properties.size())
                return false;
            own.push_back(index - 1);
        }
    }
    return !r.Failed() && r.At() == ipma.end;
}

// The references of the iref box: (type, from, to) for each target.
struct Reference {
    std::string type;
    uint32_t from, to;
};

// In each child box, the box type is the reference type, followed by the source ID, a count and
// that many target IDs. IDs are 2 bytes in version 0 and 4 bytes in version 1.
static bool read_iref(const unsigned char* data, const Box& iref, std::vector<Reference>& references)
{
    Reader r(data, iref.begin, iref.end);
    uint32_t version = (uint32_t)(r.Uint(4) >> 24);
    std::vector<Box> boxes;
    if (r.Failed() || version > 1 || !read_boxes(data, r.At(), iref.end, boxes))
        return false;
    for (const Box& box : boxes) {
        Reader b(data, box.begin, box.end);
        uint32_t from = (uint32_t)b.Uint(version == 0 ? 2 : 4);
        uint64_t count = b.Uint(2);
        for (uint64_t i = 0; i < count && !b.Failed(); ++i)
            references.push_back(Reference{std::string(box.type, 4), from, (uint32_t)b.Uint(version == 0 ? 2 : 4)});
        // Each child must be used up exactly.
        if (b.Failed() || b.At() != box.end)
            return false;
    }
    return true;
}

// The size of a picture from its properties: its one ispe, beside one hvcC for an HEVC picture (blCoded)
// or none for a grid, and nothing that turns, mirrors or crops it. false for any other list.
static bool read_size(const unsigned char* data, const std::vector<Box>& properties, const std::vector<size_t>& own,
                      bool blCoded, int& nWidth, int& nHeight)
{
    int ispes = 0, hvccs = 0;
    const Box* ispe = nullptr;
    for (size_t index : own) {
        const Box& box = properties[index];
        // A rotation, mirror or crop property refuses the picture outright.
        if (memcmp(box.type, "irot", 4) == 0 || memcmp(box.type, "imir", 4) == 0 || memcmp(box.type, "clap", 4) == 0)
            return false;
        if (memcmp(box.type, "ispe", 4) == 0) {
            ++ispes;
            ispe = &box;
        }
        hvccs += memcmp(box.type, "hvcC", 4) == 0;
    }
    // Exactly one ispe. An hvc1 picture also needs exactly one hvcC, and a grid must have none.
    if (ispes != 1 || hvccs != (blCoded ? 1 : 0))
        return false;
    Reader r(data, ispe->begin, ispe->end);
    // Skips the ispe's version and flags, so the body must be exactly 12 bytes.
    r.Uint(4);
    uint64_t width = r.Uint(4), height = r.Uint(4);
    // Both sides must lie between 1 and 16384.
    if (r.Failed() || r.At() != ispe->end || width < 1 || height < 1 || width > 16384 || height > 16384)
        return false;
    nWidth = (int)width;
    nHeight = (int)height;
    return true;
}

// A grid whose descriptor gives the size of its ispe, with as many HEVC tiles as it has cells.
static bool grid_fits(const unsigned char* data, const Item& grid, int nWidth, int nHeight, uint32_t id,
                      const std::map<uint32_t, Item>& items, const std::vector<Reference>& references)
{
    // Heif_Read_Layout has already bounded and shifted the single extent, so it is a file range,
    // inside idat when the grid is stored there.
    if (grid.extents.size() != 1)
        return false;
    Reader r(data, (size_t)grid.extents[0].first, (size_t)(grid.extents[0].first + grid.extents[0].second));
    // Rows and columns are stored minus one. Example: bytes 1 and 2 mean 2 rows and 3 columns, so
    // 6 tiles.
    uint64_t version = r.Uint(1), flags = r.Uint(1), rows = r.Uint(1) + 1, columns = r.Uint(1) + 1;
    // Flags bit 0 selects 32-bit output sizes. Otherwise they are 16-bit.
    int side = (flags & 1) ? 4 : 2;
    uint64_t width = r.Uint(side), height = r.Uint(side);
    // The grid's output size must equal the size its ispe gives.
    if (r.Failed() || version != 0 || width != (uint64_t)nWidth || height != (uint64_t)nHeight)
        return false;
    uint64_t tiles = 0;
    // Every dimg reference from this grid must point to an hvc1 item, and their count must fill
    // the grid.
    for (const Reference& reference : references) {
        if (reference.type != "dimg" || reference.from != id)
            continue;
        auto tile = items.find(reference.to);
        if (tile == items.end() || tile->second.type != "hvc1")
            return false;
        ++tiles;
    }
    return tiles == rows * columns;
}

static bool plain_brand(const unsigned char* data, const Box& ftyp)
{
    // The body must hold at least the major brand and the minor version. Only the major brand is
    // compared, and compatible brands are not looked at.
    if (ftyp.end - ftyp.begin < 8)
        return false;
    return memcmp(data + ftyp.begin, "heic", 4) == 0 || memcmp(data + ftyp.begin, "heix", 4) == 0 ||
           memcmp(data + ftyp.begin, "mif1", 4) == 0;
}

int Heif_Read_Layout(const unsigned char* pData, size_t cbData, Heif_Layout& oLayout)
{
    // Reset first, so a refused file leaves zeros and a null EXIF pointer.
    oLayout = Heif_Layout();
    std::vector<Box> top;
    // The whole buffer must parse as boxes, starting with ftyp.
    if (!pData || !read_boxes(pData, 0, cbData, top) || top.empty() || memcmp(top[0].type, "ftyp", 4) != 0 ||
        !plain_brand(pData, top[0]))
        return -1;
    const Box* meta = find_box(top, "meta");
    // meta is a full box, and its 4 bytes of version and flags are skipped when its children are
    // read.
    if (!meta || meta->end - meta->begin < 4)
        return -1;
    std::vector<Box> boxes;
    if (!read_boxes(pData, meta->begin + 4, meta->end, boxes))
        return -1;
    const Box *hdlr = find_box(boxes, "hdlr"), *pitm = find_box(boxes, "pitm"), *iinf = find_box(boxes, "iinf"),
              *iloc = find_box(boxes, "iloc"), *iprp = find_box(boxes, "iprp"), *iref = find_box(boxes, "iref");
    // hdlr's handler type sits after 4 bytes of version and flags and 4 bytes of pre_defined. iref
    // and idat may be absent, while the other boxes are required.
    if (!hdlr || !pitm || !iinf || !iloc || !iprp || hdlr->end - hdlr->begin < 12 ||
        memcmp(pData + hdlr->begin + 8, "pict", 4) != 0)
        return -1;
    for (const Box& box : boxes)
        if (memcmp(box.type, "grpl", 4) == 0)
            return -1;
    const Box* idat = find_box(boxes, "idat");

    Reader p(pData, pitm->begin, pitm->end);
    uint32_t pversion = (uint32_t)(p.Uint(4) >> 24);
    uint32_t primary = (uint32_t)p.Uint(pversion == 0 ? 2 : 4);
    if (p.Failed())
        return -1;
    std::map<uint32_t, Item> items;
    std::vector<uint32_t> order;
    if (!read_iinf(pData, *iinf, items, order) || !read_iloc(pData, *iloc, items))
        return -1;

    std::vector<Box> prp, properties;
    const Box* ipco = nullptr;
    const Box* ipma = nullptr;
    // iprp must hold exactly ipco and ipma.
    if (!read_boxes(pData, iprp->begin, iprp->end, prp) || !(ipco = find_box(prp, "ipco")) ||
        !(ipma = find_box(prp, "ipma")) || prp.size() != 2 || !read_boxes(pData, ipco->begin, ipco->end, properties))
        return -1;
    std::map<uint32_t, std::vector<size_t>> associations;
    if (!read_ipma(pData, *ipma, properties, associations))
        return -1;
    std::vector<Reference> references;
    if (iref && !read_iref(pData, *iref, references))
        return -1;

    // Every item is an HEVC picture with its size and coding, a grid of them (its descriptor in idat),
    // an EXIF block or an XMP packet, and lies inside the file.
    for (auto& entry : items) {
        Item& item = entry.second;
        if (item.type != "hvc1" && item.type != "grid" && item.type != "Exif" && item.type != "mime")
            return -1;
        // Every item must be located and have extents. Only a grid may live in idat, and then idat
        // must exist.
        if (!item.blLocated || item.extents.empty() || (item.blInIdat && (!idat || item.type != "grid")))
            return -1;
        // Example: idat body [100, 140) with extent (8, 12) passes, since 8 ≤ 40 and 12 ≤ 32, and
        // becomes (108, 12). The two-step check avoids adding offset and length, which could
        // overflow.
        size_t from = item.blInIdat ? idat->begin : 0, to = item.blInIdat ? idat->end : cbData;
        for (auto& extent : item.extents) {
            // Zero-length extents are refused.
            if (extent.second == 0 || extent.first > to - from || extent.second > to - from - extent.first)
                return -1;
            extent.first += from;
        }
        int width = 0, height = 0;
        // Every hvc1 tile as well as the primary picture must pass read_size, because anything
        // else could change what the tool reports.
        if ((item.type == "hvc1" || item.type == "grid") &&
            !read_size(pData, properties, associations[entry.first], item.type == "hvc1", width, height))
            return -1;
        if (item.type == "grid" && !grid_fits(pData, item, width, height, entry.first, items, references))
            return -1;
        // Items are checked in ID order. The primary's size is kept, and later checks can still
        // refuse the file.
        if (entry.first == primary) {
            oLayout.nWidth = width;
            oLayout.nHeight = height;
        }
    }
    // Only cdsc, thmb and dimg references are allowed, and both ends must be known items.
    for (const Reference& reference : references)
        if ((reference.type != "cdsc" && reference.type != "thmb" && reference.type != "dimg") ||
            !items.count(reference.from) || !items.count(reference.to))
            return -1;
    auto primaryItem = items.find(primary);
    if (primaryItem == items.end() || (primaryItem->second.type != "hvc1" && primaryItem->second.type != "grid"))
        return -1;

    // The EXIF block the tool takes: the first EXIF item (in item order) that describes the primary.
    for (uint32_t id : order) {
        // Every ID in order was put in items by read_iinf, so this never adds an entry.
        const Item& item = items[id];
        if (item.type != "Exif")
            continue;
        bool describes = false;
        for (const Reference& reference : references)
            describes = describes || (reference.type == "cdsc" && reference.from == id && reference.to == primary);
        if (!describes)
            continue;
        // An EXIF item split over several extents is refused, since the block must be one
        // contiguous range.
        if (item.extents.size() != 1)
            return -1;
        const unsigned char* block = pData + item.extents[0].first;
        size_t size = (size_t)item.extents[0].second;
        // The form heif-enc writes: a zero offset, the TIFF header right after it.
        static const unsigned char kHeader[] = {0, 0, 0, 0};
        // The block must be longer than 16 bytes and begin with the four bytes of kHeader.
        if (size <= 16 || memcmp(block, kHeader, sizeof kHeader) != 0)
            return -1;
        // The pointer skips those four bytes, so pExif starts at the TIFF header, and cbExif is
        // four bytes smaller than the extent.
        oLayout.pExif = block + sizeof kHeader;
        oLayout.cbExif = size - sizeof kHeader;
        // The tool looks for EXIF properties after an "Exif\0\0" inside its profile.
        for (size_t i = 0; i + 6 <= oLayout.cbExif; ++i)
            if (memcmp(oLayout.pExif + i, "Exif\0\0", 6) == 0)
                return -1;
        // Only the first describing EXIF item counts, and later ones are not examined.
        break;
    }
    // When no EXIF item describes the primary, 0 is returned with pExif null and cbExif 0.
    return 0;
}
