#pragma once

#include "Zedra/Export.h"

#include "Zedra/FileNameParameter.h"
#include "Zedra/ObjectParameter.h"
#include "Zedra/Op.h"

#include <functional>
#include <string>
#include <vector>

namespace Zedra
{

class ZEDRA_API Writer;
ZEDRA_DECLARE_PTR(Writer)

/// An operation that saves the object of its "object" parameter to the file named by its
/// "fileName" parameter. `write()` validates the parameters (through `operate()`) and calls
/// `doWrite`; the operation's result is the object written.
///
/// Writers register by extension with a test of the object and file name; `create` chooses among
/// them by the rule of `Reader::create`.
class ZEDRA_API Writer : public Op
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(Writer, Op)

    using CanWriteFn = std::function<bool(ConstObjectPtr object, const std::string& fileName)>;
    using CreatorFn = std::function<WriterPtr(ObjectPtr object, const std::string& fileName)>;

    /// `writableType` is the type of object the writer accepts (derived types pass).
    Writer(const std::string& description, TypeId writableType);
    Writer(const std::string& description, const ObjectParameter::TypeIdSet& writableTypes);
    ~Writer() override;

    const Object* object() const;
    const std::string& fileName() const;
    ObjectParameter* objectParameter() { return m_objectParameter.get(); }
    const ObjectParameter* objectParameter() const { return m_objectParameter.get(); }
    FileNameParameter* fileNameParameter() { return m_fileNameParameter.get(); }
    const FileNameParameter* fileNameParameter() const { return m_fileNameParameter.get(); }

    void write() { operate(); }

    /// Calls `doWrite` and returns the object written.
    ObjectPtr doOperation(const CompoundObject* operands) override;
    /// Writes the file.
    virtual void doWrite(const CompoundObject* operands) = 0;

    /// One extension without its dot. An empty extension or a missing test or creator throws
    /// `InvalidArgumentException`.
    static void registerWriter(const std::string& extension, CanWriteFn canWrite, CreatorFn creator,
                               TypeId typeId);
    /// A writer for the object and file, with both set. None throws `Exception`
    /// "Unrecognized output file format "<fileName>".".
    static WriterPtr create(ObjectPtr object, const std::string& fileName);
    /// The registered extensions, each once, in registration order.
    static void supportedExtensions(std::vector<std::string>& extensions);

private:
    ObjectParameterPtr m_objectParameter;
    FileNameParameterPtr m_fileNameParameter;
};

} // namespace Zedra
