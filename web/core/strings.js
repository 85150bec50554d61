/**
 * Interface texts by message key, one table per language code.
 * English and Chinese are complete and hold the same keys in the same order;
 * the other four are empty on purpose so every lookup falls back to English
 * while dates still follow their own locale.
 * Texts are plain text without angle brackets or ampersands, so views may
 * place them into markup unescaped.
 */

/** English: the fallback for every other table. */
const en = Object.freeze({
  // product name and tag line
  "app.name": "Zarn",
  "app.tag": "Zarn Subscription",

  // language menu
  "lang.menu": "Language",
  "lang.complete": "complete",
  "lang.partial": "partial",

  // names read out by assistive tools, never shown
  "aria.tabs": "Sections",
  "aria.language": "Language: {name}",

  // tab bar and section names
  "tab.home": "Home",
  "tab.strategy": "Strategies",
  "tab.risk": "Risk",
  "tab.ai": "AI",
  "tab.me": "Profile",

  // sign-in screen and the sign-out question
  "auth.title": "Welcome back",
  "auth.tag": "Sign in with your subscription key",
  "auth.endpoint": "Server",
  "auth.endpoint.ph": "https://vps.example.com:8090",
  "auth.endpoint.hint": "Your operator gave you this URL.",
  "auth.keyId": "Key ID",
  "auth.keyId.ph": "zak_…",
  "auth.secret": "Secret",
  "auth.secret.ph": "64 hex characters",
  "auth.secret.hint": "Shown once when the key was issued. Stored locally, encrypted on disk.",
  "auth.signin": "Sign in",
  "auth.testing": "Verifying…",
  "auth.regq": "No subscription yet?",
  "auth.register": "Create an account",
  "auth.divider": "or",
  "auth.invalid": "Sign-in failed: {reason}",
  "auth.signout": "Sign out",
  "auth.signoutConfirm": "Sign out of this device? Your key stays on the server.",
  "auth.keyringFailed": "The secret could not be saved in the system keyring. You will be asked for it at the next start.",

  // Home view
  "home.hello": "Hello, {name}",
  "home.tier": "{tier} subscription",
  "home.heroSub": "Your strategies are guarded 24/7 on the server.",
  "home.stat.tier": "Tier",
  "home.stat.allowed": "Allowed strategies",
  "home.stat.rate": "Rate / min",
  "home.stat.expires": "Expires",
  "home.never": "Never",
  "home.unlimited": "∞",
  "home.quickLook": "At a glance",
  "home.serverOk": "Server healthy",
  "home.serverDown": "Cannot reach server",
  "home.lastCheck": "Last checked {when}",

  // Strategies view
  "strat.title": "Strategies",
  "strat.sub": "Strategies your tier permits. The runner on the server checks entitlement before each trade.",
  "strat.allowed": "Allowed",
  "strat.denied": "Not in your tier",
  "strat.check": "Re-check",
  "strat.empty.t": "No strategies yet",
  "strat.empty.s": "Your operator hasn't added strategies to this tier.",
  "strat.list.note": "The list below is the catalog your VPS is currently advertising. Entitlement is verified per request.",

  // Risk view: rules and the evaluation tester
  "risk.title": "Risk control",
  "risk.sub": "The rules below run on the server before every order. Edits go through proposal + approval — see your operator.",
  "risk.ruleCount": "{n} rule",
  "risk.ruleCountP": "{n} rules",
  "risk.empty.t": "No rules loaded",
  "risk.empty.s": "The server has not loaded a ruleset yet.",
  "risk.evalTitle": "Test an evaluation",
  "risk.evalSub": "Send a fake signal to the server to see what would happen — handy for understanding your rules.",
  "risk.evalRun": "Evaluate",
  "risk.action.allow": "Allow",
  "risk.action.alert": "Alert",
  "risk.action.throttle": "Throttle",
  "risk.action.block": "Block",
  "risk.action.halt": "Halt",
  "risk.field.bid": "Bid",
  "risk.field.ask": "Ask",
  "risk.field.last": "Last",
  "risk.field.vol": "Volume",
  "risk.field.spread": "Spread",
  "risk.field.ts": "Timestamp",
  "risk.term": "{field} {op} {value}",
  "risk.severity": "severity {n}",

  // AI keys view
  "ai.title": "AI keys",
  "ai.sub": "Your AI API key and exchange API keys are uploaded encrypted to the server and used only by the patrol agent. They never leave the server; this client never sees them after upload.",
  "ai.provider": "AI provider",
  "ai.model": "Model",
  "ai.apiKey": "AI API key",
  "ai.apiKey.ph": "sk-…",
  "ai.apiKey.set": "Set (•••• hidden)",
  "ai.apiKey.unset": "Not set",
  "ai.exch": "Exchange",
  "ai.exch.key": "Exchange API key",
  "ai.exch.secret": "Exchange API secret",
  "ai.exch.passphrase": "Passphrase (if applicable)",
  "ai.exch.note": "Use a read-only or trade-only key. Never enable withdrawal permissions.",
  "ai.upload": "Upload to server",
  "ai.uploading": "Uploading…",
  "ai.uploaded": "Saved on the server. The client no longer has these values.",
  "ai.cleartext": "Not sent: http:// is unencrypted. Keys go over https only.",
  "ai.todo": "Awaiting VPS agent module",
  "ai.todoBody": "The patrol agent endpoints are not deployed yet. Inputs below are wired to call them — they will work the moment the agent ships.",

  // patrol schedule card
  "patrol.title": "Patrol schedule",
  "patrol.sub": "How often the agent wakes up to inspect your positions.",
  "patrol.enabled": "Enabled",
  "patrol.period": "Period (minutes)",
  "patrol.cond": "Wake-up conditions",
  "patrol.cond.hint": "Plain text, one per line. The agent uses these as prompts when it decides to call the AI. You can edit these later.",
  "patrol.task": "Inspection task (prompt)",
  "patrol.task.hint": "What to ask the AI on each wake-up. Keep it short — short prompts = cheap calls.",
  "patrol.save": "Save schedule",

  // Profile view
  "me.title": "Profile",
  "me.keyId": "Key ID",
  "me.tier": "Tier",
  "me.status": "Status",
  "me.created": "Issued",
  "me.expires": "Expires",
  "me.rate": "Rate limit",
  "me.endpoint": "Server",
  "me.actions": "Actions",
  "me.signout": "Sign out",
  "me.about": "About Zarn",
  "me.version": "Version {v}",
  "me.copy": "Copy",
  "me.copied": "Copied",

  // key status
  "status.active": "active",
  "status.suspended": "suspended",

  // general texts
  "g.loading": "Loading…",
  "g.retry": "Retry",
  "g.cancel": "Cancel",
  "g.confirm": "Confirm",
  "g.save": "Save",
  "g.saved": "Saved",
  "g.error": "Error",
  "g.network": "Network error — check your connection or the server URL.",
  "g.unknown": "Unknown",
  "g.optional": "optional",
  "g.required": "required",

  // time texts
  "time.never": "Never",
});

/** Chinese (Simplified). */
const zh = Object.freeze({
  // product name and tag line
  "app.name": "Zarn",
  "app.tag": "Zarn 订阅",

  // language menu
  "lang.menu": "语言",
  "lang.complete": "完整",
  "lang.partial": "部分",

  // names read out by assistive tools, never shown
  "aria.tabs": "栏目",
  "aria.language": "语言:{name}",

  // tab bar and section names
  "tab.home": "首页",
  "tab.strategy": "策略",
  "tab.risk": "风控",
  "tab.ai": "AI",
  "tab.me": "我的",

  // sign-in screen and the sign-out question
  "auth.title": "欢迎回来",
  "auth.tag": "使用订阅密钥登录",
  "auth.endpoint": "服务器",
  "auth.endpoint.ph": "https://vps.example.com:8090",
  "auth.endpoint.hint": "运营商会告诉你这个地址。",
  "auth.keyId": "密钥 ID",
  "auth.keyId.ph": "zak_…",
  "auth.secret": "Secret",
  "auth.secret.ph": "64 位十六进制",
  "auth.secret.hint": "密钥签发时只会显示一次。本地加密存储。",
  "auth.signin": "登录",
  "auth.testing": "验证中…",
  "auth.regq": "还没有订阅?",
  "auth.register": "前往注册",
  "auth.divider": "或",
  "auth.invalid": "登录失败:{reason}",
  "auth.signout": "退出登录",
  "auth.signoutConfirm": "退出本设备?密钥保留在服务器上。",
  "auth.keyringFailed": "无法将 Secret 保存到系统钥匙环,下次启动时需要重新输入。",

  // Home view
  "home.hello": "你好,{name}",
  "home.tier": "{tier}订阅",
  "home.heroSub": "你的策略正由服务器 7×24 守护。",
  "home.stat.tier": "档位",
  "home.stat.allowed": "可用策略",
  "home.stat.rate": "速率/分",
  "home.stat.expires": "到期",
  "home.never": "永久",
  "home.unlimited": "∞",
  "home.quickLook": "状态一览",
  "home.serverOk": "服务器正常",
  "home.serverDown": "无法连接服务器",
  "home.lastCheck": "最近检查 {when}",

  // Strategies view
  "strat.title": "策略列表",
  "strat.sub": "你当前档位允许使用的策略。服务器的运行器会在每次交易前校验权限。",
  "strat.allowed": "已开通",
  "strat.denied": "不在当前档位",
  "strat.check": "重新检查",
  "strat.empty.t": "暂无策略",
  "strat.empty.s": "运营商还没把策略加进这个档位。",
  "strat.list.note": "下表是 VPS 当前提供的策略目录。准入校验按请求执行。",

  // Risk view: rules and the evaluation tester
  "risk.title": "风控规则",
  "risk.sub": "下面这些规则在服务器上、每笔订单前执行。修改需要走「提案 → 审批」流程,联系运营商。",
  "risk.ruleCount": "{n} 条规则",
  "risk.ruleCountP": "{n} 条规则",
  "risk.empty.t": "未加载规则",
  "risk.empty.s": "服务器还没加载规则集。",
  "risk.evalTitle": "测试评估",
  "risk.evalSub": "向服务器发一条假信号,看看规则会怎么处置——便于理解规则行为。",
  "risk.evalRun": "执行评估",
  "risk.action.allow": "放行",
  "risk.action.alert": "提醒",
  "risk.action.throttle": "限流",
  "risk.action.block": "拦截",
  "risk.action.halt": "停止",
  "risk.field.bid": "买价",
  "risk.field.ask": "卖价",
  "risk.field.last": "成交价",
  "risk.field.vol": "成交量",
  "risk.field.spread": "点差",
  "risk.field.ts": "时间戳",
  "risk.term": "{field} {op} {value}",
  "risk.severity": "严重度 {n}",

  // AI keys view
  "ai.title": "AI 密钥",
  "ai.sub": "你的 AI API key 和交易所 API key 会加密上传到服务器,只供巡检 agent 使用。它们不会离开服务器;客户端上传后不再持有。",
  "ai.provider": "AI 服务商",
  "ai.model": "模型",
  "ai.apiKey": "AI API Key",
  "ai.apiKey.ph": "sk-…",
  "ai.apiKey.set": "已设置(•••• 隐藏)",
  "ai.apiKey.unset": "未设置",
  "ai.exch": "交易所",
  "ai.exch.key": "交易所 API Key",
  "ai.exch.secret": "交易所 API Secret",
  "ai.exch.passphrase": "Passphrase(如适用)",
  "ai.exch.note": "请使用「只读」或「交易」权限的 key,绝对不要开启提现权限。",
  "ai.upload": "上传到服务器",
  "ai.uploading": "上传中…",
  "ai.uploaded": "已保存到服务器。客户端不再持有这些数据。",
  "ai.cleartext": "未发送:http:// 不加密,密钥只经 https 发送。",
  "ai.todo": "等待 VPS agent 模块",
  "ai.todoBody": "巡检 agent 端点还未部署。下方输入框已对接好接口——agent 上线后立刻可用。",

  // patrol schedule card
  "patrol.title": "巡检调度",
  "patrol.sub": "巡检 agent 多久醒一次去查看你的仓位。",
  "patrol.enabled": "启用",
  "patrol.period": "周期(分钟)",
  "patrol.cond": "唤醒条件",
  "patrol.cond.hint": "纯文本,每行一条。agent 在决定是否调用 AI 时把它们当 prompt 用。后续可改。",
  "patrol.task": "巡检任务(prompt)",
  "patrol.task.hint": "每次唤醒时让 AI 做什么。请尽量简短——短 prompt = 便宜的调用。",
  "patrol.save": "保存调度",

  // Profile view
  "me.title": "我的",
  "me.keyId": "密钥 ID",
  "me.tier": "档位",
  "me.status": "状态",
  "me.created": "签发于",
  "me.expires": "到期",
  "me.rate": "速率限制",
  "me.endpoint": "服务器",
  "me.actions": "操作",
  "me.signout": "退出登录",
  "me.about": "关于 Zarn",
  "me.version": "版本 {v}",
  "me.copy": "复制",
  "me.copied": "已复制",

  // key status
  "status.active": "正常",
  "status.suspended": "已暂停",

  // general texts
  "g.loading": "加载中…",
  "g.retry": "重试",
  "g.cancel": "取消",
  "g.confirm": "确定",
  "g.save": "保存",
  "g.saved": "已保存",
  "g.error": "出错了",
  "g.network": "网络错误——检查网络或服务器地址。",
  "g.unknown": "未知",
  "g.optional": "可选",
  "g.required": "必填",

  // time texts
  "time.never": "永久",
});

/** Every language offered, by code. */
export const stringTables = Object.freeze({
  en,
  zh,
  es: Object.freeze({}),
  ja: Object.freeze({}),
  fr: Object.freeze({}),
  de: Object.freeze({}),
});
