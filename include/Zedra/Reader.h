#pragma once

#include "Zedra/Export.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/FileNameParameter.h"
#include "Zedra/Op.h"

#include <functional>
#include <string>
#include <vector>

namespace Zedra
{

class ZEDRA_API Reader;
ZEDRA_DECLARE_PTR(Reader)

/// An operation that loads an object from the file named by its "fileName" parameter. `read()`
/// is `operate()`.
///
/// Readers register by file extension with a content test. `create` takes the extension after the
/// last dot of the file name (not of a directory), asks the readers registered for it exactly,
/// then for its lower-cased form, in registration order, and makes the first whose test accepts
/// the file; when none does, it asks every other reader. The registry is filled while the
/// libraries load; registering later is safe but meant for plug-ins and tests.
class ZEDRA_API Reader : public Op
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(Reader, Op)

    using CanReadFn = std::function<bool(const std::string& fileName)>;
    using CreatorFn = std::function<ReaderPtr(const std::string& fileName)>;

    Reader(const std::string& description, ParameterPtr resultParameter);
    ~Reader() override;

    const std::string& fileName() const;
    FileNameParameter* fileNameParameter() { return m_fileNameParameter.get(); }
    const FileNameParameter* fileNameParameter() const { return m_fileNameParameter.get(); }

    /// Facts about the file without reading its contents; empty unless a reader says more.
    virtual CompoundObjectPtr readHeader();

    ObjectPtr read() { return operate(); }

    /// `extensions` is one or more extensions without dots, separated by blanks ("tif tiff").
    /// An empty list or a missing test or creator throws `InvalidArgumentException`.
    static void registerReader(const std::string& extensions, CanReadFn canRead, CreatorFn creator,
                               TypeId typeId);
    /// A reader for the file, with its file name set. None throws `Exception`
    /// "Unrecognized input file format "<fileName>".".
    static ReaderPtr create(const std::string& fileName);
    /// The registered extensions, each once, in registration order.
    static void supportedExtensions(std::vector<std::string>& extensions);

    /// Registers `T` from a static initialiser: by default with `T::canRead(fileName)` as the
    /// test and `new T(fileName)` as the creator.
    template <typename T> struct ReaderDescription
    {
        explicit ReaderDescription(const std::string& extensions) : ReaderDescription(extensions, &T::canRead)
        {
        }
        ReaderDescription(
            const std::string& extensions, CanReadFn canRead,
            CreatorFn creator = [](const std::string& fileName) -> ReaderPtr { return new T(fileName); },
            TypeId typeId = T::staticTypeId())
        {
            registerReader(extensions, std::move(canRead), std::move(creator), typeId);
        }
    };

private:
    FileNameParameterPtr m_fileNameParameter;
};

} // namespace Zedra
