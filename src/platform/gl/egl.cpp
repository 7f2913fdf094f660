// OpenGL ES 3 through EGL without any window: the display is a DRM render node opened through
// GBM when the machine has a GPU, else Mesa's surfaceless platform (the llvmpipe renderer on
// machines without one). The display lives for the whole process; each device has a context of
// its own that is made current on the calling thread.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <fcntl.h>
#include <gbm.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/async/affinity.hpp"
#include "base/error.hpp"
#include "base/expected.hpp"
#include "base/unicode.hpp"
#include "platform/gl/egl.hpp"

namespace vellora::platform::gl {
namespace {

// Opens one EGL display for the process and gives each device a surfaceless context on it, through
// which shaders are compiled, textures uploaded, passes drawn and targets read back. The first
// call to display() finds a platform on a short-lived thread and keeps the outcome, success or
// failure, for later callers. A device hands out ids that index its own vectors, so a source or
// target has to be created before it is uploaded to, drawn or read. Failures surface as exceptions
// built from the EGL or GL error state, and release() frees what the vectors recorded.
std::string egl_error(EGLint code) {
  switch (code) {
    case EGL_NOT_INITIALIZED:
      return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS:
      return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC:
      return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE:
      return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG:
      return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT:
      return "EGL_BAD_CONTEXT";
    case EGL_BAD_DISPLAY:
      return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH:
      return "EGL_BAD_MATCH";
    case EGL_BAD_PARAMETER:
      return "EGL_BAD_PARAMETER";
    default:
      return fmt::format("EGL error {:#x}", code);
  }
}

// eglGetError reports on the calling thread's latest EGL call and resets the state, so this has to
// run directly after the call that failed, with no other EGL call between.
Error egl_failure(std::string_view call) {
  return Error(std::vector<std::string>{std::string(call), egl_error(eglGetError())});
}

std::string gl_error_name(GLenum code) {
  switch (code) {
    case GL_INVALID_ENUM:
      return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
      return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
      return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
      return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY:
      return "GL_OUT_OF_MEMORY";
    default:
      return fmt::format("GL error {:#x}", code);
  }
}

// Throws "{call}: {GL error}" when the calls since the last check left an error.
void check(std::string_view call) {
  const GLenum code = glGetError();
  if (code != GL_NO_ERROR) {
    // GL can hold several error flags at once. The first one read is reported and the rest are
    // drained here, or a later check would blame them on an unrelated call.
    while (glGetError() != GL_NO_ERROR) {
    }
    throw Error(std::vector<std::string>{std::string(call), gl_error_name(code)});
  }
}

// Compares whole space-separated words, because a plain substring search would also accept a
// longer extension name that merely begins with the wanted one. A null list, which eglQueryString
// returns on failure, counts as having no extensions.
bool has_extension(const char* list, std::string_view name) {
  if (list == nullptr) {
    return false;
  }
  std::string_view rest(list);
  while (!rest.empty()) {
    const size_t end = rest.find(' ');
    if (rest.substr(0, end) == name) {
      return true;
    }
    // The last word has no space after it. Without this break, end + 1 would wrap to 0, nothing
    // would be removed and the loop would never finish.
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end + 1);
  }
  return false;
}

// Filled in two steps: initialised() sets the handle and the config flag, and the opening thread
// adds the renderer once a context is current. The renderer stays empty if that context can't be
// made current.
struct Display {
  EGLDisplay display = EGL_NO_DISPLAY;
  bool no_config = false;
  std::string renderer;
};

// An OpenGL ES 3 context that renders without any surface.
EGLContext create_context(const Display& d) {
  // The bound API is per-thread state in EGL, so it is set before each context creation and not
  // once for the process.
  if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) {
    throw egl_failure("eglBindAPI");
  }
  EGLConfig config = EGL_NO_CONFIG_KHR;
  // With EGL_KHR_no_config_context the context needs no config at all. Otherwise one that can
  // render OpenGL ES 3 is picked.
  if (!d.no_config) {
    const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_NONE};
    EGLint count = 0;
    // eglChooseConfig succeeds even when nothing matches, so the count has to be tested as well as
    // the result.
    if (eglChooseConfig(d.display, wanted, &config, 1, &count) != EGL_TRUE || count < 1) {
      throw Error("eglChooseConfig found no OpenGL ES 3 configuration");
    }
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
                               EGL_NONE};
  EGLContext context = eglCreateContext(d.display, config, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) {
    throw egl_failure("eglCreateContext");
  }
  return context;
}

// Needs a current context: without one glGetString has nothing to describe, and a null result
// becomes an empty name.
std::string current_renderer() {
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return unicode::sanitize_utf8(name != nullptr ? name : "");
}

// Initialises a display and keeps it only if contexts can be made current on it without a surface,
// which every eglMakeCurrent here relies on. A display that lacks this is terminated again, so the
// caller may go on to the next candidate.
std::optional<Display> initialised(EGLDisplay display) {
  if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) {
    return std::nullopt;
  }
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  if (!has_extension(extensions, "EGL_KHR_surfaceless_context")) {
    eglTerminate(display);
    return std::nullopt;
  }
  return Display{display, has_extension(extensions, "EGL_KHR_no_config_context")};
}

// The first render node this process may open whose driver EGL takes. The node and its GBM
// device stay open for the life of the process, as the display does.
std::optional<Display> render_node_display(const char* client_extensions) {
  // Either spelling of the GBM platform extension will do. Without one, no device node is opened
  // at all.
  if (!has_extension(client_extensions, "EGL_KHR_platform_gbm") &&
      !has_extension(client_extensions, "EGL_MESA_platform_gbm")) {
    return std::nullopt;
  }
  // Tries renderD128 to renderD135 in order. A node that is absent or can't be opened is skipped,
  // so gaps in the numbering don't end the search.
  for (int node = 128; node < 136; ++node) {
    const int fd = open(fmt::format("/dev/dri/renderD{}", node).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    gbm_device* device = gbm_create_device(fd);
    if (device != nullptr) {
      if (auto display =
              initialised(eglGetPlatformDisplay(EGL_PLATFORM_GBM_KHR, device, nullptr))) {
        return display;
      }
      // The GBM device works through the file descriptor, so it is destroyed before the descriptor
      // is closed. On success neither happens, because the display goes on using both.
      gbm_device_destroy(device);
    }
    close(fd);
  }
  return std::nullopt;
}

Expected<Display> open_display() {
  // Asking without a display yields the client extensions, which tell what platforms can be
  // requested before any display exists. The answer may be null, which has_extension() takes as an
  // empty list.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (auto display = render_node_display(client)) {
    return *display;
  }
  if (!has_extension(client, "EGL_MESA_platform_surfaceless")) {
    return Error("EGL offers neither a render node nor the surfaceless platform");
  }
  if (auto display = initialised(
          eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr))) {
    return *display;
  }
  return egl_failure("eglInitialize");
}

// Opened once: EGL displays are process-wide, and terminating one would pull it from under the
// other captures' contexts. Kept until exit on purpose. Opened, and a first context made and
// dropped, on a thread of its own: the helper threads the driver starts then and keeps for the
// process are named after that thread, not after the first capture.
Expected<Display> open_display_on_own_thread() {
  std::optional<Expected<Display>> opened;
  std::thread([&opened] {
    pthread_setname_np(pthread_self(), "vellora-gl");
    // Turns an exception into a stored error. One that escaped the thread's function would end the
    // process through std::terminate instead of reaching the caller.
    opened = catching([] {
      Display d = open_display().value();
      const EGLContext context = create_context(d);
      if (eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE) {
        d.renderer = current_renderer();
        // The context is unbound before it is destroyed, since EGL only marks a context for
        // deletion while it is still current on a thread.
        eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(d.display, context);
      return d;
    });
  }).join();
  // The join above guarantees that the thread has finished writing, so the optional is filled and
  // can be read without a lock.
  return std::move(*opened);
}

const Display& display() {
  // Initialising a function-local static is thread-safe, so concurrent first callers wait for a
  // single opening. The object is never deleted, so no destructor runs on it at exit. A failed
  // opening is kept too: later calls throw from value() without trying again.
  static const auto* const opened = new Expected<Display>(open_display_on_own_thread());
  return opened->value();
}

// Each target owns a framebuffer with its texture as the only attachment. It serves read-back and
// passes that draw into this target alone.
struct Target {
  GLuint texture = 0;
  GLuint framebuffer = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool reads_red = false;  // glReadPixels takes GL_RED here; otherwise RGBA is read and thinned
};

// The size is kept because upload() checks the stride against it and copies exactly that many
// pixels.
struct Source {
  GLuint texture = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Owns one context and the GL objects made in it. Ids are positions in the vectors below, which
// only grow until release(), so an id stays valid for the device's lifetime but means nothing to
// another device. An id past the end makes at() throw.
class EglDevice final : public Device {
 public:
  EglDevice() {
    const Display& d = display();
    display_ = d.display;
    context_ = create_context(d);
    // The destructor doesn't run for an object whose constructor throws, so the context has to be
    // released here before the error goes on.
    try {
      make_current_here();
      renderer_ = current_renderer();
      glGenVertexArrays(1, &vertex_array_);
      // Rows are read back without padding. At the default alignment of 4, a one-channel row 5
      // pixels wide would take 8 bytes and overrun a buffer sized width x height.
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      check("setting up the context");
    } catch (...) {
      release();
      throw;
    }
  }

  ~EglDevice() override { release(); }

  EglDevice(const EglDevice&) = delete;
  EglDevice& operator=(const EglDevice&) = delete;

  std::string renderer() const override { return renderer_; }

  ProgramId compile(std::string_view vertex, std::string_view fragment) override {
    make_current();
    const GLuint vs = shader(GL_VERTEX_SHADER, vertex);
    GLuint fs = 0;
    // If the fragment shader fails to compile, the finished vertex shader has no owner yet and
    // must be deleted here.
    try {
      fs = shader(GL_FRAGMENT_SHADER, fragment);
    } catch (...) {
      glDeleteShader(vs);
      throw;
    }
    const GLuint program = glCreateProgram();
    if (program == 0) {
      glDeleteShader(vs);
      glDeleteShader(fs);
      throw Error("glCreateProgram returned nothing");
    }
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Deleting an attached shader only marks it. The program keeps it alive, and it goes when the
    // program does, so both link outcomes need no further shader cleanup.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
      std::string messages = program_log(program);
      glDeleteProgram(program);
      throw Error(fmt::format("glLinkProgram failed {}", messages));
    }
    glUseProgram(program);
    // Ties the sampler to texture unit 0, the unit draw() binds the source to. glUniform1i writes
    // to the program in use, hence the glUseProgram before it. A program without an active
    // `screen` gives location -1, which GL silently ignores.
    glUniform1i(glGetUniformLocation(program, "screen"), 0);
    programs_.push_back(program);
    check("glLinkProgram");
    return static_cast<ProgramId>(programs_.size() - 1);
  }

  SourceId create_source(uint32_t width, uint32_t height) override {
    make_current();
    Source source{0, width, height};
    glGenTextures(1, &source.texture);
    // Recorded before the storage is allocated, so that release() still deletes the texture if the
    // check below throws.
    sources_.push_back(source);
    glBindTexture(GL_TEXTURE_2D, source.texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, static_cast<GLsizei>(width),
                   static_cast<GLsizei>(height));
    parameters();
    check("glTexStorage2D");
    return static_cast<SourceId>(sources_.size() - 1);
  }

  TargetId create_target(uint32_t width, uint32_t height) override {
    make_current();
    Target target{0, 0, width, height, false};
    glGenTextures(1, &target.texture);
    glGenFramebuffers(1, &target.framebuffer);
    // Stored early for the same reason as a source. The vector holds a copy, so later changes have
    // to go to targets_.back() and not to the local variable.
    targets_.push_back(target);
    glBindTexture(GL_TEXTURE_2D, target.texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_R8, static_cast<GLsizei>(width),
                   static_cast<GLsizei>(height));
    parameters();
    check("glTexStorage2D");
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      throw Error("an 8-bit render target is not complete");
    }
    GLint format = 0;
    GLint type = 0;
    // The preferred read format belongs to the framebuffer bound for reading, so it can only be
    // asked after the new one is bound and complete. Reading RGBA bytes is the pair OpenGL ES
    // guarantees for such a target; GL_RED is up to the driver.
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &type);
    targets_.back().reads_red = format == GL_RED && type == GL_UNSIGNED_BYTE;
    check("glFramebufferTexture2D");
    return static_cast<TargetId>(targets_.size() - 1);
  }

  void upload(SourceId id, const uint8_t* pixels, uint32_t stride) override {
    make_current();
    const Source& source = sources_.at(static_cast<size_t>(id));
    // GL takes the row length in whole pixels of four bytes, and a row shorter than the picture
    // would make it read past the row's end.
    if (stride % 4 != 0 || stride / 4 < source.width) {
      throw Error(fmt::format("a picture with {} bytes a row can't be uploaded", stride));
    }
    glBindTexture(GL_TEXTURE_2D, source.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Lets GL skip padding at the end of each row. For a source 100 pixels wide with a stride of
    // 416, the row length is 104 and the last 4 pixels of each row are passed over. It is set back
    // to 0 afterwards, which means rows as wide as the upload.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(stride / 4));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(source.width),
                    static_cast<GLsizei>(source.height), GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    check("glTexSubImage2D");
  }

  void draw(ProgramId program, SourceId source, std::span<const TargetId> targets) override {
    make_current();
    if (targets.empty()) {
      throw Error("a pass needs a render target");
    }
    // Chosen first because building a new pass framebuffer changes the binding itself.
    glBindFramebuffer(GL_FRAMEBUFFER, pass_framebuffer(targets));
    const Target& first = targets_.at(static_cast<size_t>(targets.front()));
    glViewport(0, 0, static_cast<GLsizei>(first.width), static_cast<GLsizei>(first.height));
    glUseProgram(programs_.at(static_cast<size_t>(program)));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, sources_.at(static_cast<size_t>(source)).texture);
    // No vertex attributes are ever set up, so the three vertices carry no data and the vertex
    // shader has to derive their positions itself, as from gl_VertexID.
    glBindVertexArray(vertex_array_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Leaves no source bound to the unit, so a later pass can't sample this texture by accident.
    glBindTexture(GL_TEXTURE_2D, 0);
    check("glDrawArrays");
  }

  void read(TargetId id, uint8_t* out) override {
    make_current();
    const Target& target = targets_.at(static_cast<size_t>(id));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
    const auto w = static_cast<GLsizei>(target.width);
    const auto h = static_cast<GLsizei>(target.height);
    if (target.reads_red) {
      glReadPixels(0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, out);
    } else {
      // The cast comes first so that the product is computed in size_t and not in 32 bits.
      scratch_.resize(static_cast<size_t>(target.width) * target.height * 4);
      glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, scratch_.data());
      for (size_t i = 0; i < scratch_.size() / 4; ++i) {
        // Keeps the first of every four bytes, the red channel. For a 2 x 1 target, out[0] comes
        // from scratch_[0] and out[1] from scratch_[4].
        out[i] = scratch_[4 * i];
      }
    }
    check("glReadPixels");
  }

 private:
  // Every call but the constructor's: the device belongs to the thread that uses it first.
  void make_current() {
    affinity_.check("a GPU device");
    make_current_here();
  }
  void make_current_here() {
    // Several devices may take turns on one thread, so the current context is compared first and
    // the switch is skipped when this device's is already in place.
    if (eglGetCurrentContext() != context_ &&
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) != EGL_TRUE) {
      throw egl_failure("eglMakeCurrent");
    }
  }

  // Applies to the texture bound at the moment, so callers bind theirs first. Nearest filtering
  // keeps texel values unblended, and clamping makes lookups beyond the edge return the border
  // texels.
  static void parameters() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }

  static std::string program_log(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    // The reported length includes the terminating NUL. Going through c_str() below cuts the text
    // there, and a length of 0 gives an empty message.
    std::string text(static_cast<size_t>(std::max(length, 0)), '\0');
    if (length > 0) {
      glGetProgramInfoLog(program, length, nullptr, text.data());
    }
    return unicode::sanitize_utf8(std::string_view(text.c_str()));
  }

  static GLuint shader(GLenum stage, std::string_view text) {
    const GLuint id = glCreateShader(stage);
    const char* what = stage == GL_VERTEX_SHADER ? "vertex" : "fragment";
    if (id == 0) {
      throw Error(fmt::format("glCreateShader ({}) returned nothing", what));
    }
    const GLchar* source = text.data();
    const auto length = static_cast<GLint>(text.size());
    // The length is passed explicitly because a string_view need not end in NUL.
    glShaderSource(id, 1, &source, &length);
    glCompileShader(id);
    GLint compiled = GL_FALSE;
    glGetShaderiv(id, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
      GLint log_length = 0;
      glGetShaderiv(id, GL_INFO_LOG_LENGTH, &log_length);
      std::string messages(static_cast<size_t>(std::max(log_length, 0)), '\0');
      if (log_length > 0) {
        glGetShaderInfoLog(id, log_length, nullptr, messages.data());
      }
      // The log has already been copied into messages, so the shader can go before the throw.
      glDeleteShader(id);
      throw Error(fmt::format("glCompileShader ({}) failed {}", what,
                              unicode::sanitize_utf8(std::string_view(messages.c_str()))));
    }
    return id;
  }

  // One framebuffer per set of targets drawn together, made on first use.
  GLuint pass_framebuffer(std::span<const TargetId> targets) {
    if (targets.size() == 1) {
      return targets_.at(static_cast<size_t>(targets.front())).framebuffer;
    }
    // The order of the targets is part of the key, since it decides which fragment output goes
    // where: {0, 1} and {1, 0} get separate framebuffers.
    std::vector<TargetId> key(targets.begin(), targets.end());
    for (const auto& [ids, framebuffer] : passes_) {
      if (ids == key) {
        return framebuffer;
      }
    }
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    passes_.emplace_back(key, framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    std::vector<GLenum> buffers;
    for (size_t i = 0; i < targets.size(); ++i) {
      const auto attachment = static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i);
      glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D,
                             targets_.at(static_cast<size_t>(targets[i])).texture, 0);
      buffers.push_back(attachment);
    }
    // A new framebuffer draws only to its first attachment. This list sends fragment output i to
    // attachment i.
    glDrawBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      throw Error("the render targets of a pass don't go together");
    }
    check("glDrawBuffers");
    return framebuffer;
  }

  // Runs from the destructor and from a failed constructor. Clearing context_ at the end makes a
  // second call do nothing.
  void release() {
    if (context_ == EGL_NO_CONTEXT) {
      return;
    }
    // The delete calls act on the current context, so this device's must be current first. If that
    // fails they are skipped, as they would otherwise hit whatever context is current.
    if (eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE) {
      for (const auto& [ids, framebuffer] : passes_) {
        glDeleteFramebuffers(1, &framebuffer);
      }
      for (const Target& t : targets_) {
        glDeleteFramebuffers(1, &t.framebuffer);
        glDeleteTextures(1, &t.texture);
      }
      for (const Source& s : sources_) {
        glDeleteTextures(1, &s.texture);
      }
      for (GLuint p : programs_) {
        glDeleteProgram(p);
      }
      glDeleteVertexArrays(1, &vertex_array_);
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display_, context_);
    context_ = EGL_NO_CONTEXT;
  }

  // Borrowed from the process-wide display, so release() leaves it running.
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  std::string renderer_;
  GLuint vertex_array_ = 0;
  std::vector<GLuint> programs_;
  std::vector<Source> sources_;
  std::vector<Target> targets_;
  // Holds only framebuffers for two or more targets; a single target uses its own. The attached
  // textures belong to targets_.
  std::vector<std::pair<std::vector<TargetId>, GLuint>> passes_;
  // Used only when a target can't be read as GL_RED, and kept between reads to reuse its memory.
  std::vector<uint8_t> scratch_;
  async::ThreadAffinity affinity_;
};

}  // namespace

std::unique_ptr<Device> open_device() {
  return std::make_unique<EglDevice>();
}

std::string adapter_name() {
  try {
    // May be the call that opens the display. It uses the name recorded then, so no device is
    // created for it.
    return display().renderer;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace vellora::platform::gl
