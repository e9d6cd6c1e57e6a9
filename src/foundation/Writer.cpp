/*
 * Holds the common part of writing an object to a file, and the table from which a writer is
 * picked. Formats are entered with registerWriter; create then walks the candidates for a file
 * name, takes the first whose test accepts the object, and fills in the new writer's object and
 * file name. Running the operation hands over to doWrite, for which object and fileName give
 * access to those values.
 */
#include "Zedra/Writer.h"

#include "Detail/FormatRegistry.h"

#include "Zedra/Exception.h"
#include "Zedra/NullObject.h"

#include <boost/format.hpp>

namespace Zedra
{

namespace
{

const RunTimeTyped::TypeDescription<Writer> g_typeDescription;

using WriterRegistry = Detail::FormatRegistry<Writer::CanWriteFn, Writer::CreatorFn>;

// A function-local static is built on the first call, so static initialisers in other source files
// can register formats whatever order they run in.
WriterRegistry& registry()
{
    static WriterRegistry instance;
    return instance;
}

} // namespace

Writer::Writer(const std::string& description, TypeId writableType)
    : Writer(description, ObjectParameter::TypeIdSet{writableType})
{
}

// The base takes the result parameter. The two inputs are held as members and also added to the
// parameter set, so both routes lead to the same parameter objects.
Writer::Writer(const std::string& description, const ObjectParameter::TypeIdSet& writableTypes)
    : Op(description, new ObjectParameter("result", "The object that was written.",
                                          NullObject::defaultNullObject(), ObjectTypeId)),
      m_objectParameter(new ObjectParameter("object", "The object to be written.",
                                            NullObject::defaultNullObject(), writableTypes)),
      m_fileNameParameter(new FileNameParameter("fileName", "The name of the file to be written."))
{
    parameters()->addParameter(m_objectParameter);
    parameters()->addParameter(m_fileNameParameter);
}

Writer::~Writer() = default;

const Object* Writer::object() const
{
    return m_objectParameter->getValue();
}

const std::string& Writer::fileName() const
{
    return m_fileNameParameter->getTypedValue();
}

// The result is the input object itself, returned only once doWrite has come back without
// throwing.
ObjectPtr Writer::doOperation(const CompoundObject* operands)
{
    doWrite(operands);
    return m_objectParameter->getValue();
}

// One call enters one extension, so a format with two of them is registered twice. Bad arguments
// throw before the table is touched.
void Writer::registerWriter(const std::string& extension, CanWriteFn canWrite, CreatorFn creator,
                            TypeId typeId)
{
    if (extension.empty() || !canWrite || !creator)
    {
        throw InvalidArgumentException(boost::str(
            boost::format("Writer::registerWriter : Registration of type %d needs an extension, a test and a "
                          "creator.") %
            static_cast<int>(typeId)));
    }
    registry().add(WriterRegistry::Entry{{extension}, std::move(canWrite), std::move(creator), typeId});
}

WriterPtr Writer::create(ObjectPtr object, const std::string& fileName)
{
    for (const WriterRegistry::Entry& entry : registry().candidates(fileName))
    {
        if (!entry.test(object, fileName))
        {
            continue;
        }
        WriterPtr writer = entry.creator(object, fileName);
        // A null writer ends the search with an exception; later candidates are not tried.
        if (!writer)
        {
            throw Exception(
                boost::str(boost::format("Writer::create : The creator of type %d made no writer.") %
                           static_cast<int>(entry.typeId)));
        }
        // Creators may make a default writer; the choice was made for this object and file.
        writer->objectParameter()->setValue(object);
        writer->fileNameParameter()->setTypedValue(fileName);
        return writer;
    }
    // Reached when the file name has no candidates, and also when every candidate's test refused
    // the object.
    throw Exception(boost::str(boost::format("Unrecognized output file format \"%s\".") % fileName));
}

void Writer::supportedExtensions(std::vector<std::string>& extensions)
{
    registry().extensions(extensions);
}

} // namespace Zedra
