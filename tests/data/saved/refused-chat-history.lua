TessaryKeepmarkChatLog = {
}
