// A small tour of the library: a scene graph of a box and a sphere under groups, saved to a store
// file, loaded back from a read-only handle, measured and rendered to a renderer that prints what
// it is told, and two meshes interpolated half way.
#include "ZedraScene/Group.h"
#include "ZedraScene/MatrixTransform.h"
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/Renderer.h"
#include "ZedraScene/SceneCache.h"
#include "ZedraScene/Shader.h"
#include "ZedraScene/Version.h"

#include "Zedra/IndexedIO.h"
#include "Zedra/ObjectInterpolator.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

using namespace ZedraScene;

namespace
{

/// Prints the calls that describe geometry and structure; ignores the rest.
class PrintingRenderer : public Renderer
{
public:
    // The comma operator fixes the order: the line is printed at the current depth, and only then
    // does the indent grow for what follows.
    void attributeBegin() override { std::cout << m_indent << "attributeBegin\n", m_indent += "  "; }
    void attributeEnd() override
    {
        // Shrinks before printing, so the line matches its attributeBegin. Each call needs an
        // earlier attributeBegin, since two characters must be there to remove.
        m_indent.resize(m_indent.size() - 2), std::cout << m_indent << "attributeEnd\n";
    }
    void concatenateTransform(const Imath::M44f& m) override
    {
        // Prints only the translation part; any rotation or scale in the matrix is not shown.
        std::cout << m_indent << "concatenateTransform translate " << m.translation() << "\n";
    }
    void shader(const std::string& type, const std::string& name, const Zedra::CompoundDataMap&) override
    {
        std::cout << m_indent << "shader " << type << " " << name << "\n";
    }
    void mesh(Zedra::ConstIntVectorDataPtr verticesPerFace, Zedra::ConstIntVectorDataPtr,
              const std::string& interpolation, const PrimitiveVariableMap& variables) override
    {
        // verticesPerFace has one entry per face, so its length is the face count.
        std::cout << m_indent << "mesh of " << verticesPerFace->readable().size() << " faces, "
                  << interpolation << ", " << variables.size() << " variables\n";
    }

    // The empty overrides from here on accept their calls and print nothing.
    void setOption(const std::string&, Zedra::ConstDataPtr) override {}
    void camera(const std::string&, const Zedra::CompoundDataMap&) override {}
    void output(const std::string&, const std::string&, const std::string&,
                const Zedra::CompoundDataMap&) override
    {
    }
    void worldBegin() override {}
    void worldEnd() override {}
    void transformBegin() override {}
    void transformEnd() override {}
    void coordinateSystem(const std::string&) override {}
    void setAttribute(const std::string&, Zedra::ConstDataPtr) override {}
    void light(const std::string&, const std::string&, const Zedra::CompoundDataMap&) override {}
    void motionBegin(const std::set<float>&) override {}
    void motionEnd() override {}
    void points(size_t, const PrimitiveVariableMap&) override {}
    void disk(float, float, float, const PrimitiveVariableMap&) override {}
    void curves(const Zedra::CubicBasisf&, bool, Zedra::ConstIntVectorDataPtr,
                const PrimitiveVariableMap&) override
    {
    }
    void sphere(float, float, float, float, const PrimitiveVariableMap&) override {}
    void nurbs(int, Zedra::ConstFloatVectorDataPtr, float, float, int, Zedra::ConstFloatVectorDataPtr, float,
               float, const PrimitiveVariableMap&) override
    {
    }
    void patchMesh(const Zedra::CubicBasisf&, const Zedra::CubicBasisf&, int, bool, int, bool,
                   const PrimitiveVariableMap&) override
    {
    }
    void procedural(ProceduralPtr) override {}
    // The one ignored call that must return something; null stands for no result.
    Zedra::DataPtr command(const std::string&, const Zedra::CompoundDataMap&) override { return nullptr; }
    void editBegin(const std::string&, const Zedra::CompoundDataMap&) override {}
    void editEnd() override {}
    void reserved2() override {}
    void reserved9() override {}
    void reserved10() override {}
    void reserved11() override {}
    void reserved12() override {}
    void reserved18() override {}
    void reserved21() override {}
    void reserved27() override {}
    void reserved29() override {}
    void reserved33() override {}
    void reserved35() override {}
    void reserved36() override {}
    void reserved37() override {}

private:
    // Two spaces for each attribute block now open.
    std::string m_indent;
};

} // namespace

int main()
{
    std::cout << "ZedraScene " << versionString() << "\n";

    MeshPrimitivePtr box = MeshPrimitive::createBox(Imath::Box3f(Imath::V3f(-1), Imath::V3f(1)));
    MeshPrimitivePtr sphere = MeshPrimitive::createSphere(0.5f);

    GroupPtr moved = new Group;
    // Moves the sphere to x = 3, clear of the box, which ends at x = 1. The group's bound
    // therefore has to take the transform into account to enclose both.
    moved->setTransform(new MatrixTransform(Imath::M44f().setTranslation(Imath::V3f(3, 0, 0))));
    moved->addChild(sphere);

    GroupPtr root = new Group;
    root->addState(new Shader("plastic", "surface"));
    root->addChild(box);
    root->addChild(moved);

    const std::string path = (std::filesystem::temp_directory_path() / "zedra-example.fio").string();
    {
        // The writing handle lives only in this block, so it is released before the same path is
        // opened for reading.
        Zedra::IndexedIOPtr file =
            Zedra::IndexedIO::create(path, Zedra::IndexedIO::rootPath, Zedra::IndexedIO::Write);
        root->save(file, "scene");
        file->flush(); // puts the file in place, throwing if it cannot
    }
    Zedra::ConstIndexedIOPtr file =
        Zedra::IndexedIO::create(path, Zedra::IndexedIO::rootPath, Zedra::IndexedIO::Read);
    // Object::load returns the base type, so the result is cast to Group to reach bound() and
    // render().
    GroupPtr loaded = Zedra::runTimeCast<Group>(Zedra::Object::load(file, "scene"));
    // On POSIX systems this removes only the name: data that an open handle still refers to stays
    // readable, and `file` lives until main returns.
    std::filesystem::remove(path);

    const Imath::Box3f bound = loaded->bound();
    // The loaded group is a separate object from root, so this compares contents, not identity.
    std::cout << "loaded equals saved: " << std::boolalpha << loaded->isEqualTo(root.get()) << ", bound "
              << bound.min << " to " << bound.max << "\n";

    RendererPtr renderer = new PrintingRenderer;
    // The group drives the renderer: its state, transforms and meshes arrive as calls on
    // PrintingRenderer, which prints them indented by attribute block.
    loaded->render(renderer.get());

    MeshPrimitivePtr bigger = MeshPrimitive::createBox(Imath::Box3f(Imath::V3f(-3), Imath::V3f(3)));
    // Both boxes come from createBox, so their points correspond one to one. Halfway, -1 and -3
    // give -2, and 1 and 3 give 2, so the bound printed should run from -2 to 2 on each axis.
    Zedra::ObjectPtr halfway = Zedra::linearObjectInterpolation(box.get(), bigger.get(), 0.5);
    const Imath::Box3f halfwayBound = Zedra::runTimeCast<MeshPrimitive>(halfway)->bound();
    std::cout << "box half way to the bigger box: " << halfwayBound.min << " to " << halfwayBound.max << "\n";

    // An animated scene cache: the sphere moves along x over two frames at 24 frames per second.
    const std::string scenePath = (std::filesystem::temp_directory_path() / "zedra-example.scc").string();
    {
        SceneInterfacePtr scene = SceneInterface::create(scenePath, Zedra::IndexedIO::Write);
        SceneInterfacePtr ball = scene->createChild("ball");
        // The mesh is written once, at time 0; only the transform below has a sample per frame.
        ball->writeObject(sphere.get(), 0.0);
        for (int frame = 0; frame <= 1; ++frame)
        {
            // Times are in seconds: frame 0 is at 0 and frame 1 at 1/24, about 0.0417.
            const double time = frame / 24.0;
            // The temporary smart pointer owns the matrix data until the full expression ends, so
            // the raw pointer from get() stays valid throughout the call.
            ball->writeTransform(Zedra::ConstDataPtr(new Zedra::M44dData(Imath::M44d().setTranslation(
                                                         Imath::V3d(4.0 * frame, 0, 0))))
                                     .get(),
                                 time);
        }
    } // releasing the root finishes the file
    {
        ConstSceneInterfacePtr scene = SceneInterface::create(scenePath, Zedra::IndexedIO::Read);
        // About 0.0208 seconds, midway between the two samples. No transform was written there, so
        // the reader has to interpolate: between x = 0 and x = 4, a linear blend gives x = 2.
        const double halfFrame = 0.5 / 24.0;
        const Imath::V3d position = scene->child("ball")->readTransformAsMatrix(halfFrame).translation();
        std::cout << "ball half way between the frames at " << position << ", scene bound "
                  << scene->readBound(halfFrame).min << " to " << scene->readBound(halfFrame).max << "\n";
    }
    // The reading handles went out of scope with the block above, so the cache is no longer in use
    // here.
    std::filesystem::remove(scenePath);
    return 0;
}
