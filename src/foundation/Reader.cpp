/*
 * Keeps a registry of file readers and picks one for a given file name. Each registration joins a
 * list of extensions with a test and a creator; `create` asks the registry for candidates and uses
 * the first whose test accepts the file. The chosen reader then receives the name through its own
 * parameter.
 */
#include "Zedra/Reader.h"

#include "Detail/FormatRegistry.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <sstream>

namespace Zedra
{

namespace
{

const RunTimeTyped::TypeDescription<Reader> g_typeDescription;

using ReaderRegistry = Detail::FormatRegistry<Reader::CanReadFn, Reader::CreatorFn>;

// Being local to the function, the registry is built on first use, so registrations made during
// static initialisation find it ready.
ReaderRegistry& registry()
{
    static ReaderRegistry instance;
    return instance;
}

} // namespace

Reader::Reader(const std::string& description, ParameterPtr resultParameter)
    : Op(description, std::move(resultParameter)),
      m_fileNameParameter(new FileNameParameter("fileName", "The name of the file to be loaded."))
{
    // The member and the parameter set share one object, so `fileName` sees a value set through
    // either.
    parameters()->addParameter(m_fileNameParameter);
}

Reader::~Reader() = default;

const std::string& Reader::fileName() const
{
    return m_fileNameParameter->getTypedValue();
}

CompoundObjectPtr Reader::readHeader()
{
    return new CompoundObject;
}

void Reader::registerReader(const std::string& extensions, CanReadFn canRead, CreatorFn creator,
                            TypeId typeId)
{
    ReaderRegistry::Entry entry{{}, std::move(canRead), std::move(creator), typeId};
    std::istringstream words(extensions);
    // Splits on white space, so "tif tiff" gives two extensions that share one test and one
    // creator. Text of blanks alone gives none and is refused below.
    for (std::string extension; words >> extension;)
    {
        entry.extensions.push_back(extension);
    }
    if (entry.extensions.empty() || !entry.test || !entry.creator)
    {
        throw InvalidArgumentException(boost::str(
            boost::format("Reader::registerReader : Registration of type %d needs extensions, a test and a "
                          "creator.") %
            static_cast<int>(typeId)));
    }
    registry().add(std::move(entry));
}

ReaderPtr Reader::create(const std::string& fileName)
{
    for (const ReaderRegistry::Entry& entry : registry().candidates(fileName))
    {
        if (!entry.test(fileName))
        {
            continue;
        }
        // Once a test has accepted the file the choice is final: a null reader is an error, and
        // later candidates are not tried.
        ReaderPtr reader = entry.creator(fileName);
        if (!reader)
        {
            throw Exception(
                boost::str(boost::format("Reader::create : The creator of type %d made no reader.") %
                           static_cast<int>(entry.typeId)));
        }
        // Set after creation, so the parameter holds the name whatever the creator did with it.
        reader->fileNameParameter()->setTypedValue(fileName);
        return reader;
    }
    throw Exception(boost::str(boost::format("Unrecognized input file format \"%s\".") % fileName));
}

void Reader::supportedExtensions(std::vector<std::string>& extensions)
{
    registry().extensions(extensions);
}

} // namespace Zedra
