#include "app/automation/automation_call.h"

#include <utility>

#include "platform/ui/model/texts.h"

namespace quillary::automation {

namespace {

struct AutomationMethodEntry {
    AutomationMethod method;
    const char* name;
};
constexpr AutomationMethodEntry automationMethods[] = {
    {AutomationMethod::addBooks, "AddBooks"},
    {AutomationMethod::listTags, "ListTags"},
    {AutomationMethod::listCollections, "ListCollections"},
    {AutomationMethod::continueReading, "ContinueReading"},
};

ScriptArgument scriptArgumentOf(GVariant* value) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return std::string(g_variant_get_string(value, nullptr));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return g_variant_get_boolean(value) != FALSE;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
        std::vector<std::string> texts;
        gsize count = 0;
        const gchar** strings = g_variant_get_strv(value, &count);
        for (gsize i = 0; i < count; ++i) texts.emplace_back(strings[i]);
        g_free(strings);
        return texts;
    }
    return OtherScriptValue();
}

}  // namespace

const char* automationMethodName(AutomationMethod method) {
    for (const AutomationMethodEntry& entry : automationMethods) {
        if (entry.method == method) return entry.name;
    }
    return "";
}

std::optional<AutomationMethod> automationMethodNamed(std::string_view name) {
    for (const AutomationMethodEntry& entry : automationMethods) {
        if (name == entry.name) return entry.method;
    }
    return std::nullopt;
}

const char* automationIntrospection() {
    return "<node>"
           "  <interface name='app.quillary.Quillary.Automation'>"
           "    <method name='AddBooks'>"
           "      <arg type='as' name='files' direction='in'/>"
           "      <arg type='a{sv}' name='options' direction='in'/>"
           "      <arg type='as' name='titles' direction='out'/>"
           "    </method>"
           "    <method name='ListTags'>"
           "      <arg type='as' name='tags' direction='out'/>"
           "    </method>"
           "    <method name='ListCollections'>"
           "      <arg type='as' name='collections' direction='out'/>"
           "    </method>"
           "    <method name='ContinueReading'/>"
           "  </interface>"
           "</node>";
}

GVariant* automationParameters(const AutomationCall& call) {
    if (call.method != AutomationMethod::addBooks) return g_variant_new("()");
    GVariantBuilder files;
    g_variant_builder_init(&files, G_VARIANT_TYPE_STRING_ARRAY);
    for (const std::string& file : call.files) g_variant_builder_add(&files, "s", file.c_str());
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    if (call.title) g_variant_builder_add(&options, "{sv}", scriptTitleKey, g_variant_new_string(call.title->c_str()));
    if (call.author)
        g_variant_builder_add(&options, "{sv}", scriptAuthorKey, g_variant_new_string(call.author->c_str()));
    if (call.collection)
        g_variant_builder_add(&options, "{sv}", scriptCollectionKey, g_variant_new_string(call.collection->c_str()));
    if (call.tags) {
        std::vector<const char*> tags;
        for (const std::string& tag : *call.tags) tags.push_back(tag.c_str());
        g_variant_builder_add(&options, "{sv}", scriptTagsKey,
                              g_variant_new_strv(tags.data(), static_cast<gssize>(tags.size())));
    }
    if (call.opening) g_variant_builder_add(&options, "{sv}", scriptOpeningKey, g_variant_new_boolean(TRUE));
    return g_variant_new("(asa{sv})", &files, &options);
}

std::variant<AddBooksCommand, std::string> addBooksCommandFromParameters(GVariant* parameters) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(asa{sv})")))
        return ui::text("AddBooks takes a list of files and a dictionary of options.");
    GVariant* files = g_variant_get_child_value(parameters, 0);
    GVariant* options = g_variant_get_child_value(parameters, 1);
    std::vector<std::string> paths;
    std::optional<std::string> relative;
    gsize count = 0;
    const gchar** strings = g_variant_get_strv(files, &count);
    for (gsize i = 0; i < count; ++i) {
        if (!g_path_is_absolute(strings[i]) && !relative) relative = strings[i];
        paths.emplace_back(strings[i]);
    }
    g_free(strings);
    ScriptArguments arguments;
    GVariantIter iterator;
    g_variant_iter_init(&iterator, options);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iterator, "{&sv}", &key, &value)) {
        arguments.insert_or_assign(key, scriptArgumentOf(value));
        g_variant_unref(value);
    }
    g_variant_unref(files);
    g_variant_unref(options);
    if (relative) {
        return ui::localizedFormat("“%@” is not an absolute path. Give each file with its full path.", {*relative});
    }
    return AddBooksCommand::make(std::move(paths), arguments);
}

}  // namespace quillary::automation
