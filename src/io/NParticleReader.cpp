/*
 * Reads particle channels from Maya .mc caches, which are IFF trees with a "CACH" header group
 * followed by "MYCH" groups holding the frames. Queries go through one cached index, which parses
 * the file on first use and again when the file name changes, then maps the frame index parameter
 * to a time and that time to a chunk group. Channel data stays in the file until it is asked for;
 * it is then read in its stored type and passed through the particle percentage filter in the
 * requested precision. A missing frame or channel gives an empty, zero or null result, while a
 * file that does not begin with "CACH" throws when it is indexed.
 */
#include "ZedraScene/NParticleReader.h"

#include "Zedra/IFFFile.h"
#include "Zedra/MessageHandler.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<NParticleReader> NParticleReader::g_typeDescription;
const Zedra::Reader::ReaderDescription<NParticleReader> NParticleReader::g_readerDescription("mc");

namespace
{

using Tag = Zedra::IFFFile::Tag;
using Chunk = Zedra::IFFFile::Chunk;

const Tag g_cache("CACH");
const Tag g_frame("MYCH");
const Tag g_version("VRSN");
const Tag g_startTime("STIM");
const Tag g_endTime("ETIM");
const Tag g_time("TIME");
const Tag g_channelName("CHNM");
const Tag g_size("SIZE");
const Tag g_doubles("DBLA");
const Tag g_doubleVectors("DVCA");
const Tag g_floatVectors("FVCA");

// Both the file probe and the indexing use this test. The order matters: an empty root has no
// first child to look at, and the group name is asked for only once the child is known to be a
// group.
bool beginsWithCache(const Zedra::IFFFile& file)
{
    const Chunk* root = file.root();
    return root->childrenBegin() != root->childrenEnd() && root->childrenBegin()->isGroup() &&
           root->childrenBegin()->groupName() == g_cache;
}

} // namespace

/// The index of the file being read: its chunks, its header and where each frame's group is,
/// kept from one query to the next while the file name stays the same.
class NParticleReader::Index
{
public:
    /// Makes sure `fileName` is indexed; throws `Zedra::IOException` otherwise.
    void open(const std::string& fileName);
    /// The group of the frame at `index` among the frame times, or null after the "does not
    /// exist" warning with `context`.
    const Chunk* frame(const std::string& fileName, int index, const char* context);

    // Owns the chunks that m_frames points into, so it must live as long as those pointers are
    // used.
    Zedra::ConstIFFFilePtr m_file;
    std::string m_fileName;
    // True only after an open() has run to its end; a throw part way leaves it false, so the next
    // query indexes again.
    bool m_open = false;
    std::string m_version;
    int m_startTime = 0;
    int m_endTime = 0;
    // Sorted ascending. The frame index parameter is a position in this list, not a time.
    Zedra::IntVectorDataPtr m_frameTimes = new Zedra::IntVectorData;
    // Keyed by frame time. The pointers are borrowed from m_file.
    std::map<int, const Chunk*> m_frames;
};

// The parameter accepts the whole int range, negatives included, because the valid range depends
// on the file; Index::frame() does the bounds check.
NParticleReader::NParticleReader()
    : ParticleReader("Reads Maya .mc format nCaches"),
      m_frameIndexParameter(new Zedra::IntParameter("frameIndex", "Index of the desired frame to be loaded",
                                                    0, std::numeric_limits<int>::lowest(),
                                                    std::numeric_limits<int>::max())),
      m_index(std::make_unique<Index>())
{
    parameters()->addParameter(m_frameIndexParameter);
}

NParticleReader::NParticleReader(const std::string& fileName) : NParticleReader()
{
    fileNameParameter()->setTypedValue(fileName);
}

// Defined here because unique_ptr needs the complete Index type to delete it.
NParticleReader::~NParticleReader() = default;

bool NParticleReader::canRead(const std::string& fileName)
{
    // A std::exception thrown while the file is opened or parsed counts as "cannot read" and does
    // not reach the caller.
    try
    {
        const Zedra::IFFFile file(fileName);
        return beginsWithCache(file);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void NParticleReader::Index::open(const std::string& fileName)
{
    // The name alone decides, so repeated queries on one file cost a string comparison.
    if (m_open && m_fileName == fileName)
    {
        return;
    }
    // The old state is dropped before anything can throw, so a failed open never leaves frames of
    // the previous file behind. The frame pointers go before the file that owns their chunks.
    m_open = false;
    m_frames.clear();
    m_frameTimes = new Zedra::IntVectorData;
    m_file = nullptr;

    Zedra::ConstIFFFilePtr file = new Zedra::IFFFile(fileName);
    if (!beginsWithCache(*file))
    {
        throw Zedra::IOException(boost::str(
            boost::format("NParticleReader : \"%s\" does not begin with a \"CACH\" group.") % fileName));
    }
    m_file = file;

    const Chunk* root = m_file->root();
    // The first child exists and is a group, as beginsWithCache() has just confirmed.
    const Chunk* header = root->childrenBegin();
    bool haveStart = false;
    bool haveEnd = false;
    for (const Chunk* chunk = header->childrenBegin(); chunk != header->childrenEnd(); ++chunk)
    {
        if (chunk->type() == g_version)
        {
            chunk->read(m_version);
        }
        else if (chunk->type() == g_startTime)
        {
            chunk->read(m_startTime);
            haveStart = true;
        }
        else if (chunk->type() == g_endTime)
        {
            chunk->read(m_endTime);
            haveEnd = true;
        }
    }

    std::vector<int>& times = m_frameTimes->writable();
    // May equal childrenEnd() when the header is the only child, so the condition below tests for
    // that before dereferencing it.
    const Chunk* second = header + 1;
    // With equal start and end times the cache holds a single frame, and the group right after the
    // header is taken without needing a "TIME" chunk. For a start and end of 250, the times become
    // {250} and 250 maps to that group. Otherwise the root is scanned, and frame groups without a
    // "TIME" chunk are passed over.
    if (haveStart && haveEnd && m_startTime == m_endTime && second != root->childrenEnd() &&
        second->isGroup() && second->groupName() == g_frame)
    {
        times.push_back(m_startTime);
        m_frames[m_startTime] = second;
    }
    else
    {
        for (const Chunk* group = root->childrenBegin(); group != root->childrenEnd(); ++group)
        {
            if (!group->isGroup() || group->groupName() != g_frame)
            {
                continue;
            }
            const Chunk* timeChunk = std::find_if(group->childrenBegin(), group->childrenEnd(),
                                                  [](const Chunk& c) { return c.type() == g_time; });
            if (timeChunk == group->childrenEnd())
            {
                continue;
            }
            int time = 0;
            timeChunk->read(time);
            times.push_back(time);
            m_frames[time] = group;
        }
        // Groups may be stored in any order: times read as 500, 250 become {250, 500}, so index 0
        // means 250. The map finds the group by time and is unaffected by the sort.
        std::sort(times.begin(), times.end());
    }
    m_open = true;
    m_fileName = fileName;
}

const Chunk* NParticleReader::Index::frame(const std::string& fileName, int index, const char* context)
{
    open(fileName);
    const std::vector<int>& times = m_frameTimes->readable();
    // With times {250, 500}, index 1 selects the frame at 500, while index 250 is out of range and
    // ends in the warning.
    if (index >= 0 && size_t(index) < times.size())
    {
        const auto found = m_frames.find(times[size_t(index)]);
        if (found != m_frames.end())
        {
            return found->second;
        }
    }
    // Nothing outside the frame times is read: an index outside them is named in place of a time.
    const int time = index >= 0 && size_t(index) < times.size() ? times[size_t(index)] : index;
    Zedra::msg(Zedra::MessageHandler::Warning, context,
               boost::format("Frame '%d' (index '%d') does not exist in '%s'.") % time % index % fileName);
    return nullptr;
}

// The result belongs to the index. Indexing another file replaces the vector, so a caller that
// keeps it longer must hold its own reference.
const Zedra::IntVectorData* NParticleReader::frameTimes()
{
    m_index->open(fileName());
    return m_index->m_frameTimes.get();
}

size_t NParticleReader::numParticles()
{
    const Chunk* group = m_index->frame(fileName(), m_frameIndexParameter->getNumericValue(),
                                        "NParticleReader::attributeNames()");
    if (!group)
    {
        return 0;
    }
    // The first "SIZE" chunk stands for the whole frame. The particle percentage is not applied,
    // so this can exceed the length of what readAttribute() returns.
    const Chunk* size = std::find_if(group->childrenBegin(), group->childrenEnd(),
                                     [](const Chunk& c) { return c.type() == g_size; });
    if (size == group->childrenEnd())
    {
        return 0;
    }
    int count = 0;
    size->read(count);
    // A negative count would wrap to a huge size_t, so it is reported as zero.
    return count > 0 ? size_t(count) : 0;
}

void NParticleReader::attributeNames(std::vector<std::string>& names)
{
    names.clear();
    const Chunk* group = m_index->frame(fileName(), m_frameIndexParameter->getNumericValue(),
                                        "NParticleReader::attributeNames()");
    if (!group)
    {
        return;
    }
    std::string name;
    for (const Chunk* chunk = group->childrenBegin(); chunk != group->childrenEnd(); ++chunk)
    {
        if (chunk->type() == g_channelName)
        {
            chunk->read(name);
            names.push_back(name);
        }
    }
}

Zedra::DataPtr NParticleReader::readAttribute(const std::string& name)
{
    const char* context = "NParticleReader::readAttribute()";
    const Chunk* group = m_index->frame(fileName(), m_frameIndexParameter->getNumericValue(), context);
    if (!group)
    {
        return nullptr;
    }
    std::string channel;
    const Chunk* chunk = group->childrenBegin();
    // Stops on the matching name chunk, whose position the steps below build on. Reaching the end
    // means the frame has no such channel, which gives null without a message.
    for (; chunk != group->childrenEnd(); ++chunk)
    {
        if (chunk->type() == g_channelName)
        {
            chunk->read(channel);
            if (channel == name)
            {
                break;
            }
        }
    }
    if (chunk == group->childrenEnd())
    {
        return nullptr;
    }

    // A channel cut short by the end of its frame is not read past it.
    auto cutShort = [&]
    {
        Zedra::msg(Zedra::MessageHandler::Warning, context,
                   boost::format("CHNM '%s' found, but the frame ends before its data.") % name);
        return nullptr;
    };
    // A channel is a run of neighbouring chunks: name, count, data. Each step forward is checked
    // against the end of the group before the chunk is used.
    const Chunk* countChunk = chunk + 1;
    if (countChunk == group->childrenEnd())
    {
        return cutShort();
    }
    const Tag countType = countChunk->type();
    if (countType != g_size && countType != g_doubles && countType != g_doubleVectors &&
        countType != g_floatVectors)
    {
        Zedra::msg(Zedra::MessageHandler::Warning, context,
                   boost::format("CHNM '%s' found, but was followed by invalid Tag '%s'.") % name %
                       countType.name());
        return nullptr;
    }
    int count = 0;
    countChunk->read(count);

    const Chunk* dataChunk = countChunk + 1;
    if (dataChunk == group->childrenEnd())
    {
        return cutShort();
    }
    const Tag dataType = dataChunk->type();
    if (dataType != g_doubles && dataType != g_doubleVectors && dataType != g_floatVectors)
    {
        Zedra::msg(Zedra::MessageHandler::Error, context,
                   boost::format("CHNM '%s' found, but was followed by invalid Tag '%s'.") % name %
                       dataType.name());
        return nullptr;
    }

    const int precision = realType();
    if (precision < 0 || precision > 2)
    {
        return nullptr;
    }
    // Precision 1 gives float results; 0 and 2 both give double.
    const bool single = precision == 1;
    const float percentage = particlePercentage();
    if (dataType == g_doubles)
    {
        // The data is read in its stored type first, and the template argument of filterAttr then
        // sets the element type of the result.
        Zedra::DoubleVectorDataPtr data = new Zedra::DoubleVectorData;
        if (!dataChunk->read(data->writable(), count))
        {
            return nullptr;
        }
        if (single)
        {
            return filterAttr<Zedra::FloatVectorData>(data.get(), percentage, nullptr);
        }
        return filterAttr<Zedra::DoubleVectorData>(data.get(), percentage, nullptr);
    }
    if (dataType == g_doubleVectors)
    {
        Zedra::V3dVectorDataPtr data = new Zedra::V3dVectorData;
        if (!dataChunk->read(data->writable(), count))
        {
            return nullptr;
        }
        if (single)
        {
            return filterAttr<Zedra::V3fVectorData>(data.get(), percentage, nullptr);
        }
        return filterAttr<Zedra::V3dVectorData>(data.get(), percentage, nullptr);
    }
    // Only "FVCA" is left here, since other data tags were refused above.
    Zedra::V3fVectorDataPtr data = new Zedra::V3fVectorData;
    if (!dataChunk->read(data->writable(), count))
    {
        return nullptr;
    }
    if (single)
    {
        return filterAttr<Zedra::V3fVectorData>(data.get(), percentage, nullptr);
    }
    return filterAttr<Zedra::V3dVectorData>(data.get(), percentage, nullptr);
}

std::string NParticleReader::positionPrimVarName()
{
    static const std::string suffix = "_position";
    std::vector<std::string> names;
    attributeNames(names);
    for (const std::string& name : names)
    {
        // The length test keeps the subtraction from wrapping for names shorter than the suffix.
        // "nParticleShape1_position" has 24 characters, so the comparison starts at 15 and
        // matches; the first match in file order wins.
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        {
            return name;
        }
    }
    // Also reached when the frame itself is missing, since the name list is then empty.
    Zedra::msg(Zedra::MessageHandler::Warning, "NParticleReader::posPrimVarName()",
               "Cannot find name for particle position channel, using P");
    return "P";
}

} // namespace ZedraScene
